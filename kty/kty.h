#pragma once

#include <cstddef>
#include <cstdint>

#include "front/decode_error.h"
#include "front/picture.h"

namespace kty {

// The most bytes the decoder reads of a KTY file. A picture that names each cell once and
// gives every pattern needs about 100 KB at most and real files are tens of KB, but a damaged
// file can go on without end (zero bytes never close a list): one whose picture needs a byte
// past the bound is refused. Nothing after the last tail pattern is read, so a longer file
// whose picture ends before the bound still decodes.
constexpr std::size_t kMaxInputBytes = std::size_t{4} << 20;

// Reads a KTY file into a freshly allocated picture: planes 0 to 2, the fixed 8-colour
// palette, width 640 and height 200 (aspect 1 : 2) or 400. Returns 0, or -1 when reading
// the file fails or the picture would need more than kMaxInputBytes bytes of it, which the
// driver reports as "Cannot decode file". A file that cannot be opened or given its stream
// buffer is reported with the decoder's own message, then that same line. The content of
// a file is otherwise never refused: what ends early reads as 255 bytes.
int16_t load_picture(Picture& picture, const char* path);

// The same decoding from `size` bytes at `data`, which it never reads outside of; a picture
// that needs more than kMaxInputBytes of them gives cannot_decode, as the file does.
DecodeResult decode_memory(Picture& picture, const uint8_t* data, std::size_t size);

inline constexpr char kOutOfMemory[] = "[KTY-DECODER] Out of memory.\n";

}  // namespace kty

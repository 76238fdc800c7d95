#pragma once

#include <cstddef>
#include <cstdint>

#include "front/decode_error.h"
#include "front/picture.h"

namespace kty {

// Reads a KTY file into a freshly allocated picture: planes 0 to 2, the fixed 8-colour
// palette, width 640 and height 200 (aspect 1 : 2) or 400. Returns 0; a file that cannot be
// opened or given its stream buffer is reported with the decoder's own message and leads to
// the driver's "Cannot decode file" line. The content of a file is never refused.
int16_t load_picture(Picture& picture, const char* path);

// The same decoding from `size` bytes at `data`, which it never reads outside of.
DecodeResult decode_memory(Picture& picture, const uint8_t* data, std::size_t size);

// No KTY file comes near this: a whole picture of single cells is under 100 KB. Past it a
// file is refused, so that no input can keep the decoder busy without end.
inline constexpr std::size_t kMaxInputBytes = std::size_t{4} << 20;

inline constexpr char kOutOfMemory[] = "[KTY-DECODER] Out of memory.\n";

}  // namespace kty

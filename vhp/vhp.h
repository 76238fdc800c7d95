#pragma once

#include <cstddef>
#include <cstdint>

#include "front/decode_error.h"
#include "front/picture.h"

namespace vhp {

// Every message ends the program. Those the system writes as a line get a line break after
// their text, so a text ending in "\n" leaves an empty line.
inline constexpr char kOutOfMemory[] = "[VHP-DECODER] Out of memory.\n\n";
inline constexpr char kEndOfFile[] = "[VHP-DECODER] Unexpected end-of-file.\n";
inline constexpr char kUnknownBits[] = "[VHP-DECODER] unknown huffman bits\n";
inline constexpr char kNotFound[] = "[VHP-DECODER] painted pattern not found.\n";
inline constexpr char kAbnormal[] = "[VHP-DECODER] Abnormal program termination.\n\n";
inline constexpr char kTooManyCodes[] = "[VHP-DECODER] Too many pattern codes.\n";

// Reads a VHP file into a freshly allocated picture: 640 x 400 or 640 x 200 (then marked with
// the aspect 1 : 2), 8 or 16 colours. Returns 0; every failure is fatal and travels as
// DecodeError with the message the user sees.
int16_t load_picture(Picture& picture, const char* path);

// The same decoding from `size` bytes at `data`, which it never reads outside of: the same
// picture and the same failure (one of the messages above) as the file of those bytes gives.
DecodeResult decode_memory(Picture& picture, const uint8_t* data, std::size_t size);

}  // namespace vhp

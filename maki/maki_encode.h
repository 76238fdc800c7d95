// The MAKI encoder: a 640 x 400 picture of one colour index per pixel into a MAKI file that
// maki.cpp decodes back to exactly that picture.
//
// Every row is XORed with the row 2 above (variant A) or 4 above (variant B); a byte is stored
// only where that leaves it non-zero, a flag-B word only for a flag cell with a stored byte,
// and the variant that gives the smaller file is taken. No stream is ever empty: a half of the
// picture with no byte left non-zero stores the first byte of its first cell all the same.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "front/source_picture.h"
#include "maki/maki_format.h"

namespace maki {

// The parts of a file before they are joined: the 96-byte header (stream lengths still
// zero), flag A (1000 bytes), flag B and the two pixel data streams.
struct Parts {
  std::vector<uint8_t> header;
  std::vector<uint8_t> flag_a;
  std::vector<uint8_t> flag_b;
  std::vector<uint8_t> pixel_a;
  std::vector<uint8_t> pixel_b;
};

// The header of variant 'A' or 'B' with the palette (8 bits a component) and the free text
// (up to 25 bytes, padded with spaces); the stream lengths are left zero.
std::vector<uint8_t> header(char variant,
                            const std::array<std::array<uint8_t, 3>, kPaletteEntries>& palette,
                            const std::string& note = "");

// "" when the picture can be a MAKI file, else what does not fit and how to make it fit:
// 640 x 400, colour indices 0 to 15.
std::string check_fit(const SourcePicture& picture);

// The parts of a picture that fits, coded as variant 'A' or 'B'.
Parts encode_parts(const SourcePicture& picture, char variant);

// The header with the lengths of the streams, then the streams. "" on success, else why not
// (a stream longer than its 16-bit length can say, which only hand-made parts have).
std::string join(const Parts& parts, std::vector<uint8_t>& out);

// The smaller of the two variants into `out`. "" on success, else check_fit's message.
std::string encode(const SourcePicture& picture, std::vector<uint8_t>& out);

}  // namespace maki

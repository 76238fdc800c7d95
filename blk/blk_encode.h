// The BLK encoder: a 640 x 400 picture of one colour index per pixel into a BLK file, the
// palette as 4-bit levels and the four planes as the display held them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "blk/blk_format.h"
#include "front/source_picture.h"

namespace blk {

// "" when the picture can be a BLK file, else what does not fit and how to make it fit:
// 640 x 400, colour indices 0 to 15, palette bytes of 4-bit levels (v * 16).
std::string check_fit(const SourcePicture& picture);

// Encodes into `out` (replacing what it held). "" on success, else check_fit's message.
std::string encode(const SourcePicture& picture, std::vector<uint8_t>& out);

}  // namespace blk

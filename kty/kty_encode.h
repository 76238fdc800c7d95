// The KTY encoder: a 640 x 200 or 640 x 400 picture of colours 0 to 7 into a KTY stream that
// kty.cpp decodes back to exactly that picture.
//
// Cells that share a cell pattern become a group wherever that is smaller than giving each of
// them a tail pattern. The groups are written most cells first, so that a group's rectangles,
// runs and points may also cover cells of the groups after it, which paint over them: a
// background then takes a few large rectangles however many details lie on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "front/source_picture.h"
#include "kty/kty_format.h"

namespace kty {

struct EncodeOptions {
  bool groups = true;  // false: every cell in the tail (a 400-row picture keeps one group)
  int min_cells = 0;   // 0: by size; else a pattern of this many cells or more is a group
};

// "" when the picture can be a KTY file, else what does not fit and how to make it fit:
// 640 x 200 or 640 x 400, colour indices 0 to 7, and the palette entries the pixels use equal
// to the fixed palette (the decoder gives that palette whatever the picture had).
std::string check_fit(const SourcePicture& picture);

// Encodes into `out` (replacing what it held). "" on success, else check_fit's message.
std::string encode(const SourcePicture& picture, std::vector<uint8_t>& out);
std::string encode(const SourcePicture& picture, const EncodeOptions& options,
                   std::vector<uint8_t>& out);

}  // namespace kty

// A decoded picture turned into the bytes of an output file, in memory.
//
// BMP, DJP and PMT come from the writers the four converter programs use, so that they are
// the same bytes; PNG and the thumbnail come from the PNG writer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "front/picture.h"
#include "planar.h"
#include "png/png_write.h"
#include "tool/options.h"

namespace tool {

using Rgb = std::array<uint8_t, 3>;
using Palette = std::array<Rgb, 16>;

struct EncodeSettings {
  OutputFormat to = OutputFormat::png;
  bool double_rows = true;                // write every row of a picture with tall pixels twice
  bool stored_levels = false;             // PNG palette as the decoder stores it
  int compression = kDefaultCompression;  // PNG: libdeflate's level
};

// True when the picture's pixels are twice (or more) as tall as wide.
bool has_tall_pixels(const planar_picture& picture);

// The colours as a viewer should show them. VHP, KTY and BLK keep a 4-bit level v as
// v x 16, so their white is 240; here it becomes v x 17, so 15 is 255. MAKI's levels are
// 8-bit already and stay.
Palette display_palette(const Palette& stored, planar_format format);
Palette display_palette(const planar_picture& picture, planar_format format);

// Replaces `out` with the file's bytes, from the picture record a decoder filled (its planes,
// as the four programs' writers read them). `png` is the PNG writer's working memory, kept
// between calls. Gives "" or the reason of a failure (running out of memory, or a record
// whose rows lie outside its planes, which no decoder gives).
std::string encode_picture(const Picture& picture, planar_format format,
                           const EncodeSettings& settings, png::IndexedWriter& png,
                           std::vector<uint8_t>& out);

// A picture that fits `format` (tool/prepare.h) as a file of that format, through the
// library's encoder. Gives "" or the library's reason.
std::string encode_format(const planar_picture& picture, planar_format format,
                          std::vector<uint8_t>& out);

// An RGB PNG of the whole picture as it is shown (tall pixels doubled), reduced by averaging
// so that its longer side is at most `size`, never enlarged.
std::string encode_thumbnail(const planar_picture& picture, planar_format format, int size,
                             std::vector<uint8_t>& out);

}  // namespace tool

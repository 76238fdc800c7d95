// Making a picture fit one of the four formats before it is encoded: its size, its colours and
// their levels, each checked before anything is written, with what does not fit and how to
// make it fit when the picture cannot be made to.
//
// A picture comes in as a table of colours and one table index per pixel: the palette and the
// indices of a decoded picture or of an indexed PNG (in their order, which is kept wherever
// the format allows), or the distinct colours of an RGB PNG in the order they first appear.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "planar.h"
#include "png/png_read.h"
#include "tool/encode.h"

namespace tool {

struct SourceImage {
  int width = 0, height = 0;
  std::vector<Rgb> colours;      // the table; a palette's entries may repeat
  std::vector<uint32_t> pixels;  // width * height indices into `colours`
};

struct FitSettings {
  planar_format to = PLANAR_VHP;
  bool halve = false;       // a 640 x 400 picture of paired rows to 640 x 200
  bool nearest = false;     // colours that do not fit to the nearest that do
  bool double_rows = true;  // a 640 x 200 picture to MAKI or BLK has every row twice
};

// What prepare_picture did, or why the picture cannot be had.
struct Fitted {
  std::string error;  // "" when the picture fits
  std::vector<std::string> warnings;
};

// "" when a picture of this size can be made to fit `settings.to` (as it is, halved or with
// its rows doubled), else what does not fit and how to make it fit. Cheap: checked before
// a large PNG's colours are gathered.
std::string check_size(int width, int height, const FitSettings& settings);

// The source as the target format's encoder takes it: the palette as the decoder would give
// it back (4-bit levels v as v x 16 for VHP, KTY and BLK; 8-bit components for MAKI), one
// index per pixel, and the size the format holds. `work` is working memory kept between
// calls. On an error `picture` holds nothing of use.
Fitted prepare_picture(const SourceImage& source, const FitSettings& settings,
                       planar_picture& picture, std::vector<uint32_t>& work);

// The colour table and indices of a decoded picture.
void source_of_picture(const planar_picture& picture, SourceImage& source);

// The colour table and indices of a PNG: its palette and indices when it is indexed, else its
// distinct colours in the order they first appear. Transparency is not kept (the formats have
// none): a pixel keeps its colour whatever its alpha. Gives a warning when some pixel was not
// opaque, else "".
std::string source_of_png(const png::ReadImage& image, SourceImage& source);

}  // namespace tool

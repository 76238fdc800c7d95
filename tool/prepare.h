// Making a picture fit one of the four formats before it is encoded (fit/prepare.h), with the
// command line's words for how to make it fit; and the colour tables and indices of the
// tool's inputs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fit/prepare.h"
#include "planar.h"
#include "png/png_read.h"

namespace tool {

using fit::FitSettings;
using fit::SourceImage;

// What prepare_picture did, or why the picture cannot be had.
struct Fitted {
  std::string error;  // "" when the picture fits
  std::vector<std::string> warnings;
};

// "" when a picture of this size can be made to fit `settings.to` (as it is, halved or with
// its rows doubled), else what does not fit and how to make it fit. Cheap: checked before
// a large PNG's colours are gathered.
std::string check_picture_size(int width, int height, const FitSettings& settings);

// fit::prepare_picture, its refusal with how the command line makes the picture fit and the
// warnings as the tool says them.
Fitted fit_picture(const SourceImage& source, const FitSettings& settings, planar_picture& picture,
                   std::vector<uint32_t>& work);

// The colour table and indices of a decoded picture.
void source_of_picture(const planar_picture& picture, SourceImage& source);

// The colour table and indices of a PNG: its palette and indices when it is indexed, else its
// distinct colours in the order they first appear. Transparency is not kept (the formats have
// none): a pixel keeps its colour whatever its alpha. Gives a warning when some pixel was not
// opaque, else "".
std::string source_of_png(const png::ReadImage& image, SourceImage& source);

}  // namespace tool

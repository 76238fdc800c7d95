/*
 * Turns the tool's inputs into a table of colours plus one index per pixel, and hands such a
 * source to fit/ to be made into a picture. The two source functions fill the caller's
 * SourceImage, replacing what it held, from a decoded picture or a PNG; fit_picture then takes it
 * on. Refusals from the size check and from the fitting both pass through with_remedy, so the two
 * are worded alike.
 */
#include "tool/prepare.h"

#include <cstring>
#include <unordered_map>

namespace tool {

namespace {

constexpr std::size_t kEntries = 16;

// Red ends up highest: {255, 128, 0} gives 0xFF8000. The top byte stays zero, which source_of_png
// relies on.
uint32_t packed(const fit::Rgb& c) { return uint32_t{c[0]} << 16 | uint32_t{c[1]} << 8 | c[2]; }

// The refusal of fit/ completed with what on the command line makes the picture fit.
std::string with_remedy(const fit::Fitted& fitted, const FitSettings& settings) {
  switch (fitted.misfit) {
    case fit::Misfit::kNone:
      return "";
    case fit::Misfit::kSize:
      return fitted.error + "; crop or scale it to " +
             (fit::holds_short(settings.to) ? "one of these sizes" : "640 x 400");
    case fit::Misfit::kNoDouble:
      return fitted.error +
             "; without --no-double every row of a 640 x 200 picture is written twice";
    case fit::Misfit::kPairedRows:
      // Here the error comes last, so its text must read on after "and"; the other cases append to
      // it.
      return "--halve needs every row followed by a copy of itself, and " + fitted.error;
    case fit::Misfit::kColours:
      return fitted.error +
             "; reduce the picture to 16 colours (--nearest keeps the 16 most used and maps the "
             "others to the nearest of them)";
    case fit::Misfit::kKtyColours:
      return fitted.error + "; --nearest maps each to the nearest of them";
  }
  return fitted.error;
}

}  // namespace

std::string check_picture_size(int width, int height, const FitSettings& settings) {
  return with_remedy(fit::check_size(width, height, settings), settings);
}

Fitted fit_picture(const SourceImage& source, const FitSettings& settings, planar_picture& picture,
                   std::vector<uint32_t>& work) {
  const fit::Fitted fitted = fit::prepare_picture(source, settings, picture, work);
  Fitted out{with_remedy(fitted, settings), {}};
  // The note on --nearest goes ahead of the other warnings.
  if (!fitted.nearest.empty()) out.warnings.push_back("--nearest " + fitted.nearest);
  out.warnings.insert(out.warnings.end(), fitted.warnings.begin(), fitted.warnings.end());
  return out;
}

void source_of_picture(const planar_picture& picture, SourceImage& source) {
  source.width = static_cast<int>(picture.width);
  source.height = static_cast<int>(picture.height);
  // All 16 entries are taken over, whether or not a pixel uses them.
  source.colours.resize(kEntries);
  for (std::size_t i = 0; i < kEntries; ++i)
    source.colours[i] = {picture.palette[i][0], picture.palette[i][1], picture.palette[i][2]};
  const std::size_t count = std::size_t{picture.width} * picture.height;
  source.pixels.assign(picture.pixels, picture.pixels + count);
}

std::string source_of_png(const png::ReadImage& image, SourceImage& source) {
  source.width = image.width;
  source.height = image.height;
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  std::size_t see_through = 0;
  // Alpha is read from rgba for indexed pictures too, so it must hold four bytes a pixel in both
  // cases.
  for (std::size_t i = 0; i < count; ++i) see_through += image.rgba[4 * i + 3] != 255;
  if (image.indexed) {
    source.colours.assign(image.palette.begin(), image.palette.end());
    source.pixels.assign(image.indices.begin(), image.indices.end());
  } else {
    source.colours.clear();
    source.pixels.resize(count);
    // Maps a packed colour to its index in source.colours. The starting value of last below is
    // above 0xFFFFFF, so the first pixel always goes to the map.
    std::unordered_map<uint32_t, uint32_t> found;
    // Pictures have few colours and long runs of one: the last one found is usually next.
    uint32_t last = UINT32_MAX, last_index = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const uint8_t* p = image.rgba.data() + 4 * i;
      const fit::Rgb colour = {p[0], p[1], p[2]};
      const uint32_t key = packed(colour);
      if (key != last) {
        // The table's size before the push is the new colour's index: the third distinct colour
        // gets 2. A colour already known keeps its first index.
        const auto [at, fresh] = found.emplace(key, static_cast<uint32_t>(source.colours.size()));
        if (fresh) source.colours.push_back(colour);
        last = key;
        last_index = at->second;
      }
      source.pixels[i] = last_index;
    }
  }
  if (see_through == 0) return "";
  return std::to_string(see_through) +
         " pixels are not opaque; the formats have no transparency, so each keeps its colour";
}

}  // namespace tool

// planar thumbnail: the whole picture as shown, reduced by averaging, as an RGB PNG.
//
// Each output pixel is the mean of the source area it covers, every source pixel weighted by
// the share of it that falls inside (a box filter over exact areas). Across first, on the
// picture's own rows; then down, over the rows as shown, a tall-pixel row counting twice.
#include <algorithm>
#include <cmath>

#include "png/png_write.h"
#include "tool/encode.h"

namespace tool {

namespace {

constexpr int kThumbnailPngLevel = 6;

// The source pixels that make up each output pixel of one axis, with their shares.
struct AxisWeights {
  std::vector<int> first;       // per output pixel: the first source pixel
  std::vector<int> count;       // per output pixel: how many source pixels
  std::vector<float> weights;   // count[i] shares per output pixel, in order, summing to 1
  std::vector<std::size_t> at;  // per output pixel: where its shares start
};

AxisWeights axis_weights(int from, int to) {
  AxisWeights axis;
  const double step = static_cast<double>(from) / to;
  for (int i = 0; i < to; ++i) {
    const double start = i * step, end = std::min<double>(from, (i + 1) * step);
    const int first = static_cast<int>(std::floor(start));
    const int last = std::min(from - 1, static_cast<int>(std::ceil(end)) - 1);
    axis.first.push_back(first);
    axis.count.push_back(last - first + 1);
    axis.at.push_back(axis.weights.size());
    for (int s = first; s <= last; ++s) {
      const double cover = std::min<double>(end, s + 1) - std::max<double>(start, s);
      axis.weights.push_back(static_cast<float>(cover / step));
    }
  }
  return axis;
}

}  // namespace

std::string encode_thumbnail(const planar_picture& picture, planar_format format, int size,
                             std::vector<uint8_t>& out) {
  const int width = static_cast<int>(picture.width);
  const int rows = static_cast<int>(picture.height);
  const int row_shift = has_tall_pixels(picture) ? 1 : 0;
  const int shown_height = rows << row_shift;
  const int longer = std::max(width, shown_height);
  int out_width = width, out_height = shown_height;
  if (longer > size) {
    out_width =
        std::max(1, static_cast<int>(std::lround(static_cast<double>(width) * size / longer)));
    out_height = std::max(
        1, static_cast<int>(std::lround(static_cast<double>(shown_height) * size / longer)));
  }
  const Palette palette = display_palette(picture, format);
  const AxisWeights across = axis_weights(width, out_width);
  const AxisWeights down = axis_weights(shown_height, out_height);

  std::vector<float> narrow(static_cast<std::size_t>(rows) * out_width * 3);
  for (int y = 0; y < rows; ++y) {
    const uint8_t* row = picture.pixels + static_cast<std::size_t>(y) * width;
    float* dest = &narrow[static_cast<std::size_t>(y) * out_width * 3];
    for (int x = 0; x < out_width; ++x) {
      float sum[3] = {0, 0, 0};
      const float* share = &across.weights[across.at[x]];
      for (int s = 0; s < across.count[x]; ++s) {
        const Rgb& colour = palette[row[across.first[x] + s] & 0x0F];
        for (int c = 0; c < 3; ++c) sum[c] += share[s] * colour[c];
      }
      for (int c = 0; c < 3; ++c) dest[3 * x + c] = sum[c];
    }
  }
  std::vector<uint8_t> rgb(static_cast<std::size_t>(out_width) * out_height * 3);
  for (int y = 0; y < out_height; ++y) {
    uint8_t* dest = &rgb[static_cast<std::size_t>(y) * out_width * 3];
    const float* share = &down.weights[down.at[y]];
    for (int x = 0; x < out_width * 3; ++x) {
      float sum = 0;
      for (int s = 0; s < down.count[y]; ++s) {
        const int source_row = (down.first[y] + s) >> row_shift;
        sum += share[s] * narrow[static_cast<std::size_t>(source_row) * out_width * 3 + x];
      }
      dest[x] = static_cast<uint8_t>(std::min(sum + 0.5f, 255.0f));  // sums are never negative
    }
  }
  const png::RgbImage image{out_width, out_height, rgb.data()};
  out.clear();
  return png::encode_rgb(image, out, kThumbnailPngLevel) ? "" : "out of memory";
}

}  // namespace tool

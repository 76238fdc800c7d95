#include "tool/encode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/picture.h"
#include "front/sink.h"
#include "front/writers.h"
#include "png/png_write.h"

namespace tool {

namespace {

constexpr int kPlaneRowPixels = 8 * kPlaneRowBytes;  // 640
static_assert(sizeof(planar_picture::pixels) == kPlaneRowPixels * 400);

// libdeflate's level for the PNG pixel data. The pictures are flat areas, dithers and fine
// detail of 16 colours; this level keeps a file below what general image tools write while
// compressing a picture well under a millisecond.
constexpr int kPngLevel = 6;

// The largest BMP, DJP or PMT file: a PMT of 640 x 400 one-byte pixels.
constexpr std::size_t kLargestClassicFile = kPmtPixelOffset + kPlaneRowPixels * 400;

// The bytes a writer produces, caught in memory instead of a file: a stream whose writes
// append to a vector. (A glibc memory stream cannot take the writer's own stream buffer.)
ssize_t append_bytes(void* cookie, const char* data, std::size_t size) {
  auto* out = static_cast<std::vector<uint8_t>*>(cookie);
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);  // same type: one block copy
  out->insert(out->end(), bytes, bytes + size);
  return static_cast<ssize_t>(size);
}

std::FILE* open_memory(void* context, const char*) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  out->clear();
  out->reserve(kLargestClassicFile);  // grown once, then kept from picture to picture
  return fopencookie(out, "wb", cookie_io_functions_t{nullptr, append_bytes, nullptr, nullptr});
}

// Eight colour indices into one plane byte each: bit k of every index, the leftmost pixel
// (lowest address) in bit 7. The multiplication moves bit 8i of the word to bit 63 - i
// without carries, as no two of its partial products meet.
void spread_to_planes(const uint8_t* indices, std::array<uint8_t, 4>& plane_bytes) {
  uint64_t word;
  std::memcpy(&word, indices, sizeof word);
  for (std::size_t k = 0; k < kPlaneCount; ++k) {
    const uint64_t bits = (word >> k) & 0x0101010101010101u;
    plane_bytes[k] = static_cast<uint8_t>((bits * 0x8040201008040201u) >> 56);
  }
}

// The picture as the four programs' writers take it: planes, palette, and the aspect only
// for tall pixels (their decoders leave it at 0 for square ones).
void fill_record(const planar_picture& source, Picture& picture) {
  picture.width = static_cast<int16_t>(source.width);
  picture.height = static_cast<int16_t>(source.height);
  if (has_tall_pixels(source)) {
    picture.aspect_x = static_cast<int16_t>(source.aspect_x);
    picture.aspect_y = static_cast<int16_t>(source.aspect_y);
  }
  for (std::size_t i = 0; i < kPaletteEntries; ++i) {
    std::memcpy(picture.palette[i].data(), source.palette[i], 3);
  }
  // Local pointers: stores through the planes' bytes could otherwise alias the record and
  // the source, and every step would load them again.
  uint8_t* const plane0 = picture.planes[0];
  uint8_t* const plane1 = picture.planes[1];
  uint8_t* const plane2 = picture.planes[2];
  uint8_t* const plane3 = picture.planes[3];
  const uint8_t* pixels = source.pixels;
  const std::size_t plane_bytes = std::size_t{source.height} * kPlaneRowBytes;
  std::array<uint8_t, 4> spread;
  for (std::size_t at = 0; at < plane_bytes; ++at, pixels += 8) {
    spread_to_planes(pixels, spread);
    plane0[at] = spread[0];
    plane1[at] = spread[1];
    plane2[at] = spread[2];
    plane3[at] = spread[3];
  }
}

std::string encode_classic(const planar_picture& source, const EncodeSettings& settings,
                           std::vector<uint8_t>& out) {
  Picture picture{};
  if (picture_alloc(picture) != 0) {
    picture_free(picture);
    return "out of memory";
  }
  fill_record(source, picture);
  Sink sink;
  sink.open_stream = open_memory;
  sink.open_context = &out;
  const int line_doubling = settings.double_rows ? 1 : 0;
  int16_t result = kWritten;
  switch (settings.to) {
    case OutputFormat::bmp:
      result = write_bmp(sink, picture, "", line_doubling);
      break;
    case OutputFormat::djp:
      result = write_djp(sink, picture, "", line_doubling);
      break;
    default:
      result = write_pmt(sink, picture, "", line_doubling);
      break;
  }
  picture_free(picture);
  return result == kWritten ? "" : "out of memory";
}

std::string encode_png(const planar_picture& source, planar_format format,
                       const EncodeSettings& settings, std::vector<uint8_t>& out,
                       std::vector<uint8_t>& rows) {
  png::IndexedImage image{};
  image.width = static_cast<int>(source.width);
  image.height = static_cast<int>(source.height);
  image.indices = source.pixels;
  if (settings.stored_levels) {
    for (std::size_t i = 0; i < 16; ++i) std::memcpy(image.palette[i].data(), source.palette[i], 3);
  } else {
    image.palette = display_palette(source, format);
  }
  if (has_tall_pixels(source)) {
    if (settings.double_rows) {
      rows.resize(std::size_t{source.width} * source.height * 2);
      for (unsigned y = 0; y < source.height; ++y) {
        const uint8_t* row = source.pixels + y * source.width;
        std::memcpy(&rows[2 * y * source.width], row, source.width);
        std::memcpy(&rows[(2 * y + 1) * source.width], row, source.width);
      }
      image.height *= 2;
      image.indices = rows.data();
    } else {
      // Two pixels per unit across, one down: each pixel is twice as tall as wide.
      image.phys_x = 2;
      image.phys_y = 1;
    }
  }
  out.clear();
  return png::encode_indexed(image, out, kPngLevel) ? "" : "out of memory";
}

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

bool has_tall_pixels(const planar_picture& picture) {
  return picture.aspect_x != 0 && picture.aspect_y / picture.aspect_x >= 2;
}

Palette display_palette(const planar_picture& picture, planar_format format) {
  Palette palette{};
  for (std::size_t i = 0; i < 16; ++i) {
    for (std::size_t c = 0; c < 3; ++c) {
      const uint8_t stored = picture.palette[i][c];
      palette[i][c] = format == PLANAR_MAKI ? stored : static_cast<uint8_t>((stored >> 4) * 17);
    }
  }
  return palette;
}

std::string encode_picture(const planar_picture& picture, planar_format format,
                           const EncodeSettings& settings, std::vector<uint8_t>& out,
                           std::vector<uint8_t>& rows) {
  if (settings.to == OutputFormat::png) return encode_png(picture, format, settings, out, rows);
  return encode_classic(picture, settings, out);
}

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

  // Across first, on the picture's own rows; then down, over the rows as shown.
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
      dest[x] = static_cast<uint8_t>(std::clamp(std::lround(sum), 0L, 255L));
    }
  }
  const png::RgbImage image{out_width, out_height, rgb.data()};
  out.clear();
  return png::encode_rgb(image, out, kPngLevel) ? "" : "out of memory";
}

}  // namespace tool

#include "tool/encode.h"

#include <algorithm>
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

// libdeflate's level for the PNG pixel data, with the rows that repeat the one above (every
// second row of a doubled picture) filtered to zeros. Measured on the examples, this fast
// level keeps every file below ImageMagick's PNG of the same picture (KTY, doubled: 5501
// bytes against 5896; the 640 x 400 test card: 8304 against 10193) in about half the time
// of level 6 without the filter, which is needed for the doubled picture otherwise.
constexpr int kPngLevel = 4;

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
  return png::encode_indexed_filtered(image, out, kPngLevel, png::RowFilter::repeats)
             ? ""
             : "out of memory";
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

std::string encode_format(const planar_picture& picture, planar_format format,
                          std::vector<uint8_t>& out) {
  unsigned char* data = nullptr;
  std::size_t size = 0;
  if (const int status = planar_encode(format, &picture, &data, &size); status != PLANAR_OK) {
    return planar_status_text(status);
  }
  out.assign(data, data + size);
  planar_free(data);
  return "";
}

}  // namespace tool

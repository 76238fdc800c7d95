#include "tool/encode.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/picture.h"
#include "front/sink.h"
#include "front/writers.h"
#include "tool/system.h"

namespace tool {

namespace {

constexpr int kPlaneRowPixels = 8 * kPlaneRowBytes;  // 640
static_assert(sizeof(planar_picture::pixels) == kPlaneRowPixels * 400);

// The largest BMP, DJP or PMT file: a PMT of 640 x 400 one-byte pixels.
constexpr std::size_t kLargestClassicFile = kPmtPixelOffset + kPlaneRowPixels * 400;

std::FILE* open_memory(void* context, const char*) {
  auto* stream = static_cast<MemoryStream*>(context);
  stream->out->clear();
  stream->out->reserve(kLargestClassicFile);  // grown once, then kept from picture to picture
  return open_memory_stream(*stream);
}

std::string encode_classic(const Picture& picture, const EncodeSettings& settings,
                           std::vector<uint8_t>& out) {
  if (!picture_within_limits(picture)) return "the picture lies outside its planes";
  MemoryStream stream;
  stream.out = &out;
  Sink sink;
  sink.open_stream = open_memory;
  sink.open_context = &stream;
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
  const bool kept = finish_memory_stream(stream);
  if (result != kWritten) return "out of memory";
  return kept ? "" : "the written picture could not be read back";
}

// For each byte of a plane, its eight bits spread over the eight half-bytes of a 4-bit PNG row's
// four bytes, read as a little-endian word. Bit 7 - i of a plane byte is pixel i of its eight;
// the row holds pixels 2j and 2j + 1 in the high and low half of byte j, so pixel i's half
// starts at bit 4 (i ^ 1) of the word. Plane k's word, shifted left by k, puts plane k's bit in
// bit k of every half: four table reads and three ORs make eight pixels.
constexpr std::array<uint32_t, 256> kHalfByteSpread = [] {
  std::array<uint32_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    for (unsigned i = 0; i < 8; ++i) {
      if (byte >> (7 - i) & 1) table[byte] |= 1u << (4 * (i ^ 1));
    }
  }
  return table;
}();

static_assert(std::endian::native == std::endian::little,
              "the row packing stores each group of eight pixels as one little-endian word");

// Plane row y from column origin_x, `width` pixels (a multiple of 8), packed two pixels a byte.
void pack_plane_row(const Picture& picture, int y, uint8_t* dest) {
  const std::size_t start = static_cast<std::size_t>(picture.origin_x / 8 + kPlaneRowBytes * y);
  const uint8_t* plane0 = picture.planes[0] + start;
  const uint8_t* plane1 = picture.planes[1] + start;
  const uint8_t* plane2 = picture.planes[2] + start;
  const uint8_t* plane3 = picture.planes[3] + start;
  const int groups = picture.width / 8;
  for (int g = 0; g < groups; ++g) {
    const uint32_t pixels = kHalfByteSpread[plane0[g]] | kHalfByteSpread[plane1[g]] << 1 |
                            kHalfByteSpread[plane2[g]] << 2 | kHalfByteSpread[plane3[g]] << 3;
    std::memcpy(dest + 4 * g, &pixels, sizeof pixels);
  }
}

std::string encode_png(const Picture& picture, planar_format format, const EncodeSettings& settings,
                       png::IndexedWriter& png, std::vector<uint8_t>& out) {
  if (!picture_within_limits(picture)) return "the picture lies outside its planes";
  png::IndexedHeader header{};
  header.palette =
      settings.stored_levels ? picture.palette : display_palette(picture.palette, format);
  const bool tall = ::has_tall_pixels(picture);
  const bool doubled = tall && settings.double_rows;
  if (tall && !doubled) {
    // Two pixels per unit across, one down: each pixel is twice as tall as wide.
    header.phys_x = 2;
    header.phys_y = 1;
  }
  const int rows = doubled ? 2 * picture.height : picture.height;
  const png::IndexedRows layout = png::start_indexed(png, picture.width, rows);
  if (layout.first == nullptr) return "out of memory";
  const std::size_t row_bytes = static_cast<std::size_t>(picture.width) / 2;
  uint8_t* dest = layout.first;
  for (int y = 0; y < picture.height; ++y) {
    pack_plane_row(picture, picture.origin_y + y, dest);
    dest += layout.stride;
    if (doubled) {
      // The same row again: the writer's repeats filter turns it into zeros.
      std::memcpy(dest, dest - layout.stride, row_bytes);
      dest += layout.stride;
    }
  }
  out.clear();
  return png::finish_indexed(png, header, out, settings.compression, png::RowFilter::repeats)
             ? ""
             : "out of memory";
}

}  // namespace

bool has_tall_pixels(const planar_picture& picture) {
  return picture.aspect_x != 0 && picture.aspect_y / picture.aspect_x >= 2;
}

Palette display_palette(const Palette& stored, planar_format format) {
  if (format == PLANAR_MAKI) return stored;
  Palette palette{};
  for (std::size_t i = 0; i < 16; ++i) {
    for (std::size_t c = 0; c < 3; ++c)
      palette[i][c] = static_cast<uint8_t>((stored[i][c] >> 4) * 17);
  }
  return palette;
}

Palette display_palette(const planar_picture& picture, planar_format format) {
  Palette stored{};
  for (std::size_t i = 0; i < 16; ++i) std::memcpy(stored[i].data(), picture.palette[i], 3);
  return display_palette(stored, format);
}

std::string encode_picture(const Picture& picture, planar_format format,
                           const EncodeSettings& settings, png::IndexedWriter& png,
                           std::vector<uint8_t>& out) {
  if (settings.to == OutputFormat::png) return encode_png(picture, format, settings, png, out);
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

#include "front/writers.h"

#include <array>
#include <bit>
#include <cstring>

namespace {

constexpr std::size_t kPaletteAreaEntries = 256;
constexpr std::array<uint8_t, (kPaletteAreaEntries - kPaletteEntries) * 3> kPaletteAreaTail{};
constexpr std::array<uint8_t, 40> kPmtReserved{};

// What the writer will write, decided once before the file is opened.
struct Layout {
  bool tall_pixels;
  bool double_rows;
  int16_t file_rows;
};

Layout decide_layout(const Picture& picture, int line_doubling) {
  const bool tall = has_tall_pixels(picture);
  const bool doubled = line_doubling != 0 && tall;
  return {tall, doubled, static_cast<int16_t>(doubled ? 2 * picture.height : picture.height)};
}

// Opens the sink; on failure gives the writer's result, else kWritten.
int16_t open_output(Sink& sink, const char* path) {
  sink_open(sink, path);
  if (!sink.sink_error) return kWritten;
  return sink.no_buffer ? kNoOutputBuffer : kNotCreated;
}

// A checkpoint: once the stream has failed, close the file and stop with result 3.
bool write_failed(Sink& sink) {
  if (!sink.sink_error) return false;
  sink_close(sink);
  return true;
}

int16_t finish(Sink& sink) { return sink_close(sink) != 0 ? kWriteFailed : kWritten; }

void write_palette_area(Sink& sink, const Picture& picture) {
  sink_write_bytes(sink, picture.palette.data(), sizeof picture.palette);
  sink_write_bytes(sink, kPaletteAreaTail.data(), kPaletteAreaTail.size());
}

// The one row loop of all three writers: plane rows origin_y .. origin_y + height - 1, top
// first or bottom first, each expanded once, shaped by `pack` into `row_bytes` bytes and
// written once or twice. A checkpoint follows every row.
template <typename Pack>
int16_t write_rows(Sink& sink, const Picture& picture, const Layout& layout, bool bottom_up,
                   int row_bytes, Pack pack) {
  std::array<uint8_t, kMaxWidth> row{};
  const int first = picture.origin_y;
  const int last = picture.origin_y + picture.height - 1;
  for (int i = 0; i < picture.height; ++i) {
    const auto y = static_cast<int16_t>(bottom_up ? last - i : first + i);
    plane_row_to_indices(picture, picture.origin_x, y, picture.width, row.data());
    pack(row.data());
    sink_write_bytes(sink, row.data(), row_bytes);
    if (layout.double_rows) sink_write_bytes(sink, row.data(), row_bytes);
    if (write_failed(sink)) return kWriteFailed;
  }
  return finish(sink);
}

void keep_indices(uint8_t*) {}

static_assert(std::endian::native == std::endian::little,
              "the nibble packing reads eight indices as one little-endian word");

// Packs eight colour indices into four bytes of two pixels each, the left pixel in the high
// nibble: byte k = index 2k << 4 | index 2k + 1. Within the word, index 2k + 1 moves down
// into byte 2k beside index 2k moved up, then the even bytes close ranks. `to` may be `from`
// or lie before it: the four bytes are written after the eight are read.
void pack_eight_pixels(uint8_t* to, const uint8_t* from) {
  uint64_t word;
  std::memcpy(&word, from, sizeof word);
  word &= 0x0F0F0F0F0F0F0F0F;
  word = ((word << 4) | (word >> 8)) & 0x00FF00FF00FF00FF;
  word = (word | word >> 8) & 0x0000FFFF0000FFFF;
  word = word | word >> 16;
  const auto packed = static_cast<uint32_t>(word);
  std::memcpy(to, &packed, sizeof packed);
}

}  // namespace

int16_t write_djp(Sink& sink, const Picture& picture, const char* path, int line_doubling) {
  if (!picture_within_limits(picture)) return kWriteFailed;
  const Layout layout = decide_layout(picture, line_doubling);
  if (const int16_t result = open_output(sink, path); result != kWritten) return result;

  sink_write_bytes(sink, "DJ505J", 6);
  if (write_failed(sink)) return kWriteFailed;
  sink_write16(sink, static_cast<uint16_t>(picture.width));
  sink_write16(sink, static_cast<uint16_t>(layout.file_rows));
  sink_write16(sink, 0);
  if (write_failed(sink)) return kWriteFailed;
  write_palette_area(sink, picture);
  if (write_failed(sink)) return kWriteFailed;
  return write_rows(sink, picture, layout, false, picture.width, keep_indices);
}

int16_t write_bmp(Sink& sink, const Picture& picture, const char* path, int line_doubling) {
  if (!picture_within_limits(picture)) return kWriteFailed;
  const Layout layout = decide_layout(picture, line_doubling);
  if (const int16_t result = open_output(sink, path); result != kWritten) return result;

  sink_write_bytes(sink, "BM", 2);
  if (write_failed(sink)) return kWriteFailed;
  const int row_bytes = picture.width / 2;
  // The resolution fields carry the aspect only when the rows are not doubled.
  const bool stretch = layout.tall_pixels && !layout.double_rows;
  sink_write32(sink, kBmpPixelOffset + static_cast<uint32_t>(row_bytes) * layout.file_rows);
  sink_write32(sink, 0);  // both reserved fields
  sink_write32(sink, kBmpPixelOffset);
  sink_write32(sink, 40);  // information header size
  sink_write32(sink, static_cast<uint32_t>(picture.width));
  sink_write32(sink, static_cast<uint32_t>(layout.file_rows));  // positive: bottom-up rows
  sink_write16(sink, 1);                                        // planes
  sink_write16(sink, 4);                                        // bits per pixel
  sink_write32(sink, 0);                                        // no compression
  sink_write32(sink, 0);                                        // image size
  sink_write32(sink, stretch ? 4000 : 0);                       // pixels per metre, x
  sink_write32(sink, stretch ? 2000 : 0);                       // pixels per metre, y
  sink_write32(sink, 16);                                       // colours used
  sink_write32(sink, 16);                                       // important colours
  for (const auto& entry : picture.palette) {
    const uint8_t quad[4] = {entry[2], entry[1], entry[0], 0};  // blue, green, red, 0
    sink_write_bytes(sink, quad, sizeof quad);
  }
  if (write_failed(sink)) return kWriteFailed;
  return write_rows(sink, picture, layout, true, row_bytes, [row_bytes](uint8_t* row) {
    for (int k = 0; k < row_bytes; k += 4) pack_eight_pixels(row + k, row + 2 * k);
  });
}

int16_t write_pmt(Sink& sink, const Picture& picture, const char* path, int line_doubling) {
  if (!picture_within_limits(picture)) return kWriteFailed;
  const Layout layout = decide_layout(picture, line_doubling);
  if (const int16_t result = open_output(sink, path); result != kWritten) return result;

  sink_write_bytes(sink, "Pm", 2);
  if (write_failed(sink)) return kWriteFailed;
  // Doubled rows are as tall as the pixels are wide, so such a file is 1 : 1; a picture
  // without an aspect is 1 : 1 too. The aspect fields never hold 0.
  const int16_t aspect_x = layout.double_rows ? 1 : (picture.aspect_x ? picture.aspect_x : 1);
  const int16_t aspect_y = layout.double_rows ? 1 : (picture.aspect_y ? picture.aspect_y : 1);
  const auto origin_y =
      static_cast<int16_t>(layout.double_rows ? 2 * picture.origin_y : picture.origin_y);
  sink_write8(sink, 4);
  sink_write8(sink, 0);
  sink_write16(sink, static_cast<uint16_t>(picture.width));
  sink_write16(sink, static_cast<uint16_t>(layout.file_rows));
  sink_write16(sink, static_cast<uint16_t>(picture.origin_x));
  sink_write16(sink, static_cast<uint16_t>(origin_y));
  sink_write16(sink, static_cast<uint16_t>(picture.pmt_extra));
  sink_write16(sink, 0);
  sink_write16(sink, static_cast<uint16_t>(aspect_x));
  sink_write16(sink, static_cast<uint16_t>(aspect_y));
  sink_write32(sink, 0);
  sink_write_bytes(sink, kPmtReserved.data(), kPmtReserved.size());
  if (write_failed(sink)) return kWriteFailed;
  write_palette_area(sink, picture);
  if (write_failed(sink)) return kWriteFailed;
  return write_rows(sink, picture, layout, false, picture.width, keep_indices);
}

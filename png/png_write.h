// PNG writing: a 16-colour indexed picture as a 4-bit palette PNG, and an RGB picture as an
// 8-bit truecolour PNG. The chunks are written here; libdeflate compresses the pixel rows and
// computes each chunk's CRC.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct libdeflate_compressor;

namespace png {

// One colour index per pixel, 0 to 15 (only the low four bits of each byte are written).
struct IndexedImage {
  int width;
  int height;
  const uint8_t* indices;                          // width * height bytes, row after row
  std::array<std::array<uint8_t, 3>, 16> palette;  // red, green, blue; written as given
  // pHYs: pixels per unit across and down, unit unknown (2 and 1 for pixels twice as tall as
  // wide); 0 writes no pHYs chunk.
  int phys_x = 0, phys_y = 0;
};

// A PNG of IHDR (indexed colour, bit depth 4), PLTE (16 entries), pHYs when both phys fields
// are set, IDAT, IEND, appended to `out`. `level` is libdeflate's, 0 (stored) to 12 (smallest),
// clamped to that range. Returns false only when memory runs out or the size is not positive
// (then `out` is as it was).
bool encode_indexed(const IndexedImage& image, std::vector<uint8_t>& out, int level = 6);

// Three bytes a pixel, red, green, blue, row after row.
struct RgbImage {
  int width;
  int height;
  const uint8_t* rgb;
};

// A PNG of IHDR (truecolour, bit depth 8), IDAT, IEND, appended to `out`; otherwise as
// encode_indexed.
bool encode_rgb(const RgbImage& image, std::vector<uint8_t>& out, int level = 6);

// The row filters a writer can apply before compression (the PNG filter types, plus the
// per-row choice of the one with the smallest sum of absolute differences). The two encoders
// above use the filter measured best for their pictures; these entries exist for the
// benchmark that measures them. `repeats` is none, except that a row equal to the one above
// is written as up (all zeros): a picture whose rows are doubled then compresses as well at
// a fast level as at a slow one.
enum class RowFilter { none, sub, up, paeth, adaptive, repeats };
bool encode_indexed_filtered(const IndexedImage& image, std::vector<uint8_t>& out, int level,
                             RowFilter filter);
bool encode_rgb_filtered(const RgbImage& image, std::vector<uint8_t>& out, int level,
                         RowFilter filter);

}  // namespace png

namespace png {

// The chunks of a 4-bit indexed PNG besides its rows: as in IndexedImage.
struct IndexedHeader {
  std::array<std::array<uint8_t, 3>, 16> palette;
  int phys_x = 0, phys_y = 0;
};

struct CompressorFree {
  void operator()(libdeflate_compressor* compressor) const;
};

// The working memory of the 4-bit indexed writer, kept from picture to picture: a batch then
// maps it once. The caller lays the packed rows out in place (start_indexed), so the pixels
// need not pass through one index per pixel; finish_indexed filters them where they lie,
// compresses them and writes the file.
struct IndexedWriter {
  int width = 0, height = 0;
  std::vector<uint8_t> rows;            // per row: the filter byte, then the row
  std::unique_ptr<uint8_t[]> deflated;  // the compressed rows, never cleared
  std::size_t deflated_capacity = 0;
  std::unique_ptr<libdeflate_compressor, CompressorFree> compressor;
  int compressor_level = -1;
};

// Row y's (width + 1) / 2 bytes go at first + y * stride: two pixels a byte, the left one in
// the high half; an odd width ends in a zero half.
struct IndexedRows {
  uint8_t* first = nullptr;
  std::size_t stride = 0;
};

// Room for a width x height picture's rows; `first` is null when memory runs out or the size is
// not positive.
IndexedRows start_indexed(IndexedWriter& writer, int width, int height);

// Appends the PNG of the rows laid out since start_indexed to `out`, as encode_indexed_filtered
// does; the rows are overwritten by their filtered form. False only when memory runs out (then
// `out` is as it was), or without a start_indexed before.
bool finish_indexed(IndexedWriter& writer, const IndexedHeader& header, std::vector<uint8_t>& out,
                    int level, RowFilter filter);

}  // namespace png

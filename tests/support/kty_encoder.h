// KTY writing for the tests: the module encoder (kty/kty_encode.h) for whole pictures, the
// pieces to build damaged or unusual files by hand, and a painter for the pictures the
// decoder must produce from them.
#pragma once

#include <cstdint>

#include "kty/kty_encode.h"
#include "tests/support/pictures.h"

constexpr int kKtyColumns = kty::kGridColumns;
constexpr int kKtyRows = kty::kGridRows;
constexpr int kKtyCells = kty::kCellCount;

// A cell's start position in a rectangle record: y * 160 + x.
constexpr unsigned kty_position(int x, int y) { return static_cast<unsigned>(y * kKtyColumns + x); }

// A KTY byte stream built piece by piece. Every list and the groups end with end().
struct KtyFile {
  Bytes bytes;

  KtyFile& raw(const Bytes& more);
  KtyFile& end();                                      // the byte 255
  KtyFile& group(uint8_t mode, const Bytes& pattern);  // mode byte, cell pattern
  KtyFile& rectangle(unsigned start, uint8_t x1, uint8_t y1);
  KtyFile& column_run(unsigned start, uint8_t y1, uint8_t kind_bits = 0x80);
  KtyFile& row_run(unsigned start, uint8_t x1);
  KtyFile& point(uint8_t x, uint8_t y);
};

using KtyEncodeOptions = kty::EncodeOptions;

// Encodes a 640 x 200 or 640 x 400 picture of colours 0 to 7 with the module encoder; the
// picture's palette does not matter, the file has the fixed one.
Bytes encode_kty(const IndexedPicture& picture, const KtyEncodeOptions& options = {});

// The pattern of cell (x, y) of a picture with cells `cell_rows` (2 or 4) high: 3 bytes for
// 2-row cells, 6 for 4-row cells.
Bytes kty_cell_pattern(const IndexedPicture& picture, int x, int y, int cell_rows);

// Paints cell (x, y) as the decoder must: 3-byte patterns repeat rows 0 and 1 in rows 2 and
// 3; rows past the picture's height are left out. Colour = plane 0 + 2 plane 1 + 4 plane 2.
void kty_paint_cell(IndexedPicture& picture, int x, int y, int cell_rows, const Bytes& pattern);

// The picture a KTY file gives, read byte by byte and painted cell by cell in file order, as
// the format describes it: 640 x 200 or 640 x 400 with the decoder's palette. Slow on a file
// of large records, but plain enough to hold a faster decoder to.
IndexedPicture kty_paint_reference(const Bytes& file);

// The palette every KTY picture has: entries 0 to 7 from the colour bits (0 blue, 1 red,
// 2 green, each 0 or 240), entries 8 to 15 the same again.
Palette kty_palette();

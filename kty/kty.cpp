// KTY: a 640-pixel-wide, 8-colour picture painted as a grid of 160 x 100 cells, each cell
// 4 pixels wide and 2 rows high (a 640 x 200 picture) or 4 rows high (640 x 400). A cell is
// painted from a cell pattern: a 4-bit row mask for each of planes 0, 1 and 2 and each cell
// row (bit 3 of a mask is the leftmost pixel). Plane 3 is never written.
//
// The file has no header and no magic; it is one byte stream:
//
//   part                 contents
//   groups, 0 or more    mode byte (0 to 254), cell pattern, rectangle list, point list
//   255                  ends the groups
//   tail patterns        one cell pattern for every cell no group covered, in grid order
//                        (y = 0 to 99, within a row x = 0 to 159)
//
// The mode byte of a group becomes the current mode:
//
//   mode      cell height   cell pattern in the file
//   0         2 rows        3 bytes
//   1         4 rows        3 bytes, rows 2 and 3 repeat rows 0 and 1
//   2..254    4 rows        6 bytes
//
// The tail is painted in the final mode: 0 when the last group had mode 0 (or there was no
// group), 2 otherwise. It also decides the height of the picture.
//
// Cell pattern bytes (the last three only in a 6-byte pattern):
//
//   byte   bits 7..4       bits 3..0
//   1      plane 0 row 0   plane 0 row 1
//   2      plane 1 row 0   plane 1 row 1
//   3      plane 2 row 0   plane 2 row 1
//   4      plane 0 row 2   plane 0 row 3
//   5      plane 1 row 2   plane 1 row 3
//   6      plane 2 row 2   plane 2 row 3
//
// Rectangle record, the list ended by 255 in the place of byte 1. s is a big-endian 14-bit
// start position, x0 = s mod 160, y0 = s div 160:
//
//   column run   1 x s13..s8  s7..s0  y1        covers x0,     y0 .. y1
//   row run      0 1 s13..s8  s7..s0  x1        covers x0 .. x1, y0
//   rectangle    0 0 s13..s8  s7..s0  x1  y1    covers x0 .. x1, y0 .. y1
//
// Bit 7 is tested first, so a byte 1 with bits 7 and 6 both set is a column run. x1 and y1
// are the last column and row, not lengths; when x1 < x0 or y1 < y0 no cell is covered.
//
// Point list: x, y pairs, ended by 255 in the place of an x.
//
// Every byte comes through one reader that gives 255 at the end of the file (or on a read
// error), so a file that stops early simply closes whatever list it stops in, and missing
// pattern bytes are all-ones masks. Nothing in the content is refused: a cell outside the
// grid, which only a damaged file names, is skipped — neither marked nor painted.
#include "kty/kty.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "front/decode_error.h"
#include "front/input_stream.h"
#include "kty/kty_format.h"
#include "kty/kty_internal.h"

namespace kty {

namespace {

constexpr std::size_t kStreamBufferBytes = 8192;

// masks[plane][cell row], each 0 to 15.
struct CellPattern {
  std::array<std::array<uint8_t, kTallCellRows>, kPatternPlanes> masks{};
};

struct KtyDecoder {
  InputStream stream;
  Picture* picture = nullptr;
  uint8_t mode = kShortCellMode;
  CellPattern pattern;                        // the group's pattern, then each tail pattern
  std::array<uint8_t, kCellCount> covered{};  // 1 once a group has painted the cell
};

uint8_t read_byte(KtyDecoder& decoder) {
  const int c = input_byte(decoder.stream);
  return c == EOF ? kEndByte : static_cast<uint8_t>(c);
}

void read_pattern(KtyDecoder& decoder) {
  for (auto& rows : decoder.pattern.masks) {
    const uint8_t byte = read_byte(decoder);
    rows[0] = rows[2] = byte >> 4;
    rows[1] = rows[3] = byte & 0x0F;
  }
  if (decoder.mode < kSixByteMode) return;
  for (auto& rows : decoder.pattern.masks) {
    const uint8_t byte = read_byte(decoder);
    rows[2] = byte >> 4;
    rows[3] = byte & 0x0F;
  }
}

// The tallest cells of the bottom grid row still end inside a plane block.
static_assert(static_cast<std::size_t>(kGridRows * kTallCellRows * kPlaneRowBytes) <= kPlaneBytes);

bool inside_grid(int x, int y) { return x >= 0 && x < kGridColumns && y >= 0 && y < kGridRows; }

// Replaces the cell's half of each plane byte it covers: the high half for an even column,
// the low half for an odd one. The cell height follows the current mode.
void paint_cell(KtyDecoder& decoder, int x, int y) {
  if (!inside_grid(x, y)) return;
  const int cell_rows = decoder.mode == kShortCellMode ? kShortCellRows : kTallCellRows;
  const bool high_half = x % 2 == 0;
  for (int r = 0; r < cell_rows; ++r) {
    const std::size_t index = static_cast<std::size_t>(cell_rows * y + r) * kPlaneRowBytes +
                              static_cast<std::size_t>(x / 2);
    for (int p = 0; p < kPatternPlanes; ++p) {
      uint8_t& byte = decoder.picture->planes[p][index];
      const uint8_t mask = decoder.pattern.masks[p][r];
      byte = high_half ? static_cast<uint8_t>((byte & 0x0F) | (mask << 4))
                       : static_cast<uint8_t>((byte & 0xF0) | mask);
    }
  }
}

// A cell named by a group: marked as covered and painted. A cell outside the grid is skipped.
void cover_cell(KtyDecoder& decoder, int x, int y) {
  if (!inside_grid(x, y)) return;
  decoder.covered[static_cast<std::size_t>(y * kGridColumns + x)] = 1;
  paint_cell(decoder, x, y);
}

// Cells x0 to x1 of grid row y, all with the group's pattern: the same as covering them one
// by one, but two neighbouring cells share a plane byte, so the inner pairs are written as
// whole bytes. A damaged file may repeat a record that covers the whole grid many times over;
// this keeps each such record cheap.
void cover_span(KtyDecoder& decoder, int x0, int x1, int y) {
  if (y < 0 || y >= kGridRows) return;
  x0 = std::max(x0, 0);
  x1 = std::min(x1, kGridColumns - 1);
  if (x1 < x0) return;
  if (x0 % 2 != 0) cover_cell(decoder, x0++, y);  // the low half of its byte
  if (x1 % 2 == 0) cover_cell(decoder, x1--, y);  // the high half of its byte
  if (x1 < x0) return;
  std::fill_n(decoder.covered.begin() + y * kGridColumns + x0, x1 - x0 + 1, uint8_t{1});
  const int cell_rows = decoder.mode == kShortCellMode ? kShortCellRows : kTallCellRows;
  for (int r = 0; r < cell_rows; ++r) {
    const std::size_t row_start = static_cast<std::size_t>(cell_rows * y + r) * kPlaneRowBytes;
    for (int p = 0; p < kPatternPlanes; ++p) {
      const uint8_t mask = decoder.pattern.masks[p][r];
      std::memset(decoder.picture->planes[p] + row_start + x0 / 2, mask << 4 | mask,
                  static_cast<std::size_t>(x1 - x0 + 1) / 2);
    }
  }
}

void read_rectangles(KtyDecoder& decoder) {
  for (;;) {
    const uint8_t first = read_byte(decoder);
    if (first == kEndByte) return;
    const unsigned s =
        ((static_cast<unsigned>(first) << 8) | read_byte(decoder)) & kStartPositionMask;
    const int x0 = static_cast<int>(s % kGridColumns);
    const int y0 = static_cast<int>(s / kGridColumns);
    int x1 = x0;
    int y1 = y0;
    if (first & kColumnRunBit) {
      y1 = read_byte(decoder);
    } else if (first & kRowRunBit) {
      x1 = read_byte(decoder);
    } else {
      x1 = read_byte(decoder);
      y1 = read_byte(decoder);
    }
    // Cells past the grid's edges are skipped, so the loops stop at the last column and row.
    const int last_x = std::min(x1, kGridColumns - 1);
    const int last_y = std::min(y1, kGridRows - 1);
    for (int y = y0; y <= last_y; ++y) cover_span(decoder, x0, last_x, y);
  }
}

void read_points(KtyDecoder& decoder) {
  for (;;) {
    const uint8_t x = read_byte(decoder);
    if (x == kEndByte) return;
    const uint8_t y = read_byte(decoder);
    cover_cell(decoder, x, y);
  }
}

void decode(KtyDecoder& decoder) {
  for (;;) {
    const uint8_t mode = read_byte(decoder);
    if (mode == kEndByte) break;
    decoder.mode = mode;
    read_pattern(decoder);
    read_rectangles(decoder);
    read_points(decoder);
  }
  if (decoder.mode != kShortCellMode) decoder.mode = kFinalTallMode;
  for (int y = 0; y < kGridRows; ++y) {
    for (int x = 0; x < kGridColumns; ++x) {
      if (decoder.covered[static_cast<std::size_t>(y * kGridColumns + x)] != 0) continue;
      read_pattern(decoder);
      paint_cell(decoder, x, y);
    }
  }
}

}  // namespace

int16_t load_picture_using(Picture& picture, const char* path, BufferSource obtain_buffer) {
  KtyDecoder decoder;
  decoder.picture = &picture;
  if (!input_open(decoder.stream, path))
    throw DecodeError{std::string("[KTY-DECODER] Unable to open file ") + path + "\n", true};
  if (!input_set_buffer(decoder.stream, kStreamBufferBytes, obtain_buffer))
    throw DecodeError{"[KTY-DECODER] Out of memory.\n", true};

  decode(decoder);
  input_close(decoder.stream);

  picture.width = kWidth;
  if (decoder.mode != kShortCellMode) {
    picture.height = kTallHeight;
  } else {
    picture.height = kShortHeight;
    picture.aspect_x = kShortAspectX;
    picture.aspect_y = kShortAspectY;
  }
  for (std::size_t i = 0; i < picture.palette.size(); ++i)
    picture.palette[i] = kPalette[i % kPalette.size()];
  return 0;
}

int16_t load_picture(Picture& picture, const char* path) {
  return load_picture_using(picture, path, std::malloc);
}

}  // namespace kty

// The VHP decoder's context and its passes, shared by vhp.cpp and the unit tests. Nothing
// outside the decoder and its tests includes this header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "front/input_stream.h"
#include "front/picture.h"
#include "vhp/vhp_format.h"

namespace vhp {

constexpr std::size_t kInputBufferBytes = 8192;
constexpr int kMaxCodeBits = 17;  // bits read before a symbol is given up

// Map values of a cell.
constexpr uint8_t kPatternCell = 0;
constexpr uint8_t kUnpaintedRegion = 1;
constexpr uint8_t kPaintedRegion = 2;

// A nibble set and a tile keep one byte per plane in one word, plane p in bits 8p+7 to 8p, so
// that copies, solid colours and masks work on all planes at once. A nibble set uses the low
// 4 bits of each byte; a tile holds the upper sub-row in bits 7-4 and the lower in bits 3-0.
using Nibbles = uint32_t;
using Tile = uint32_t;
constexpr int kPlaneByteBits = 8;              // where plane p + 1 starts after plane p
constexpr uint32_t kEveryPlane = 0x01010101u;  // times a byte value: that value in every plane
constexpr uint32_t kLowNibbles = 0x0F0F0F0Fu;

struct CodeEntry {
  uint16_t value;
  uint16_t code;    // first bit most significant
  uint16_t length;  // 0 to 15; 0 never matches
};

constexpr int kDirectBits = 11;

constexpr int kLongBits = kMaxCodeLength - kDirectBits;  // the window's bits after those
constexpr uint32_t kLongWindows = 0x80000000u;           // a slot whose windows differ

struct CodeTable {
  std::array<CodeEntry, kCodeTableSize> entries{};
  uint16_t count = 0;
  // decode_symbol's look-up, built by sort_codes. For every window of the next 15 bits (first
  // bit highest) the first entry that matches a beginning of it, shortest first and then in
  // table order, is the one decoded. A slot stands for the windows that share their first
  // kDirectBits bits; where their match is no longer than that, it is the same for all of
  // them, and the slot holds its length in bits 23-16 and its value in bits 15-0. A slot
  // where longer codes decide holds kLongWindows and the number of a block of long_match,
  // which gives for each of the window's last kLongBits bits the entry's position + 1, or 0.
  // 0: no entry matches. The most frequent codes are short, and the slots stay in the
  // first-level cache.
  std::array<uint32_t, 1u << kDirectBits> direct{};
  // Blocks in the order sort_codes needs them; only those are ever written or read, so the
  // rest is left as it is.
  std::array<uint16_t, (1u << kDirectBits) << kLongBits> long_match;
  uint16_t long_blocks = 0;
};

struct ColourCache {
  std::array<Tile, kCacheSize> tiles;
  uint16_t count;
};

// A unit waiting to be looked at by the region fill.
struct FillSeed {
  int16_t col;
  int16_t row;
};

// The region cells nearest to the pattern cell being decoded, as paint_patterns keeps them:
// per row the last region column passed (-1: none yet) and one ahead of the cell (kCellColumns:
// none; not ahead of it: to be looked for); in the column the last region row passed and
// one below in the same way. Region cells do not change once the region layer is done, so
// each one's tile, read from the planes when a symbol first names it, serves the later ones:
// the tiles of the cells ahead are read when they are found, those of the cells passed when
// first wanted, and `left_read` and `above_read` say which cell's tile is held (-2: none).
struct RegionNeighbours {
  std::array<int16_t, kMaxCellRows> left;
  std::array<int16_t, kMaxCellRows> right;
  std::array<int16_t, kMaxCellRows> left_read;
  std::array<Tile, kMaxCellRows> left_tile;
  std::array<Tile, kMaxCellRows> right_tile;
  int16_t above;
  int16_t below;
  int16_t above_read;
  Tile above_tile;
  Tile below_tile;
};

// The bits taken from the file and not yet consumed, the first in bit 63 of `buffer`; below
// them zeros or the file's next bits. Up to eight bytes wait here. The loops that decode most
// of the stream hold a copy of their own, which the compiler can keep in registers: the
// context's fields it must read back after every byte stored into a plane, since such a store
// could change them for all it knows. Where such a loop fails, the context's window is left
// where the loop took its copy, except after a symbol given up: the decoding ends either way.
struct BitWindow {
  uint64_t buffer = 0;
  int count = 0;
};

struct VhpDecoder {
  InputStream input;
  BitWindow bits;
  uint16_t header = 0;
  int16_t cell_rows = 0;
  uint16_t four_planes = 0;
  uint16_t symbol_width = 0;
  uint16_t index_width = 0;
  CodeTable code_table;  // not value-initialised: see long_match
  ColourCache cache{};
  std::array<uint8_t, kMapRowBytes * kMaxCellRows> map_bytes{};  // the cell map as sent
  std::array<uint8_t, kCellColumns * kMaxCellRows> cell_map{};
  uint16_t unit_rows = 0;
  Tile upper_tile = 0;
  Tile lower_tile = 0;
  Nibbles previous_nibble = 0;
  // The colours the last two-colour split used, as the nibble sets of 4 pixels of each.
  Nibbles pair_first = 0;
  Nibbles pair_second = 0;
  RegionNeighbours neighbours{};
  std::array<uint8_t*, 4> target_planes{};
  std::vector<FillSeed> fill_stack;  // pending units of the region being filled
};

// Input and abort. All of them throw DecodeError with the user's message.
void open_input(VhpDecoder& d, const char* path, void* (*obtain)(std::size_t) = std::malloc);
[[noreturn]] void abort_decoding();

// Cells and planes.
void paint_cell(VhpDecoder& d, int col, int row);
Nibbles read_nibble(const VhpDecoder& d, int col, int row, int sub);

// Bits and prefix codes.
int read_bit(VhpDecoder& d);
uint16_t read_bits(VhpDecoder& d, int n);
void read_mask_code(VhpDecoder& d);
void read_pattern_code(VhpDecoder& d);
void sort_codes(CodeTable& table);
uint16_t decode_symbol(VhpDecoder& d);

// Region layer.
void read_cell_map(VhpDecoder& d);
void cache_add(ColourCache& cache, Tile tile);
Tile cache_get(const ColourCache& cache, int index);
int cell_test(const VhpDecoder& d, int col, int row);
bool is_isolated(const VhpDecoder& d, int col, int row);
void fill_region(VhpDecoder& d, int col, int row);
void paint_regions(VhpDecoder& d);

// Pattern layer.
void paint_patterns(VhpDecoder& d);

// The whole decode: header, palette, cell map, regions, pattern code, patterns. Returns the
// header byte. vhp_decode opens the file first; vhp_decode_input reads an input already open.
uint16_t vhp_decode(VhpDecoder& d, const char* path,
                    std::array<std::array<uint8_t, 3>, kPaletteEntries>& palette);
uint16_t vhp_decode_input(VhpDecoder& d,
                          std::array<std::array<uint8_t, 3>, kPaletteEntries>& palette);

}  // namespace vhp

// VHP: a 640 x 400 or 640 x 200 picture of 8 or 16 colours as one bit stream, read from the
// most significant bit of each byte. No section is byte-aligned, there is no magic and no
// length; whatever follows the last pattern symbol is never read.
//
//   section           bits                      contents
//   header            8                         bit 0: 400 rows (else 200); bit 1: four planes,
//                                               16 colours (else three, 8 colours); bit 2: a
//                                               palette follows (else a built-in one);
//                                               bits 3-7 mean nothing
//   palette           16 x 3 x 8 (bit 2 only)   red, green, blue per entry; the low 4 bits of
//                                               a field are the level, stored as level << 4
//   index width       3                         cache indices are (value + 1) bits wide
//   mask code         16 x 4, then the codes    a code length per nibble value 0-15, then
//                                               each value's code of that length
//   cell map          cell rows x 20 bytes      each byte as two mask-code symbols, high
//                                               nibble first; one bit per cell (bit 7 the
//                                               leftmost); every row but the last is sent
//                                               XORed with the row below it
//   region records    see below                 one per region seed, then one cache index
//                                               per leftover region cell
//   pattern code      (value, length, code)...  values of 10 bits (9 in 8-colour pictures),
//                     then a value of 0         a 4-bit length, the code; the first entry is
//                                               always one, even with value 0
//   pattern symbols   2 per pattern cell        column by column, top to bottom: one symbol
//                                               for the upper, one for the lower sub-row,
//                                               plus raw nibble bits where a symbol asks
//
// A cell is 4 pixels x 2 rows; 160 cells across, 100 or 200 down. A tile is one byte per
// plane holding a cell's upper sub-row in bits 7-4 and its lower sub-row in bits 3-0.
//
// Region records (sweep 1), read for every region cell that is still unpainted and has a
// marked neighbour, in row order; the region is then flood-filled with the tile(s):
//
//   0 iiii..            cached tile: an index of `index width` bits
//   1 0 pppppppp x3|4   new tile: bytes of planes 0, 1, 2 (and 3 with four planes); cached
//   1 1 a <upper> b <lower>
//                       two-row unit (4 x 4 pattern): a and b each pick 0 = index, 1 = new
//                       tile bytes for the upper and then the lower cell of every unit
//
// Sweep 2 then reads one bare index for every region cell that is still unpainted.
//
// Pattern symbols whose low 4 bits are 0 or 15 are listed symbols (raw nibble, nearest region
// cell in a direction, copy from above, solid colours, blends, copies from the left column,
// two-colour splits); all others recolour the nearest region cell's pixels:
//
//   bit  9     8 7    6 5 4     3 2 1 0
//       [c3] [ dir ] [c2 c1 c0] [ mask ]   dir 0 left, 1 right, 2 up, 3 down; mask 1-14,
//                                          bit 3 the leftmost pixel; c the new colour
#include "vhp/vhp.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "front/decode_error.h"
#include "vhp/vhp_decoder.h"

namespace vhp {

namespace {

constexpr char kMessagePrefix[] = "[VHP-DECODER] ";
constexpr char kUnableToOpen[] = "Unable to open file ";

constexpr int kPixelRowBytes = kPlaneRowBytes;     // 80
constexpr int kCellRowBytes = 2 * kPlaneRowBytes;  // one cell row covers two pixel rows
constexpr int kLastColumn = kCellColumns - 1;
constexpr int kByteBits = 8;

int plane_count(const VhpDecoder& d) { return d.four_planes ? 4 : 3; }

// The plane bytes of a packed nibble set or tile that the picture has: three-plane pictures
// leave the fourth byte alone.
uint32_t plane_lanes(const VhpDecoder& d) { return d.four_planes ? 0xFFFFFFFFu : 0x00FFFFFFu; }

// The nibble set of 4 pixels of one colour: 0x0F in the planes whose bit the colour has.
constexpr std::array<Nibbles, 16> make_solid_nibbles() {
  std::array<Nibbles, 16> table{};
  for (unsigned colour = 0; colour < table.size(); ++colour) {
    for (int p = 0; p < 4; ++p) {
      if ((colour >> p) & 1) table[colour] |= 0x0Fu << (kPlaneByteBits * p);
    }
  }
  return table;
}
constexpr std::array<Nibbles, 16> kSolidNibbles = make_solid_nibbles();

// Map index of a cell that the caller keeps inside the map.
std::size_t cell_index(int row, int col) {
  return static_cast<std::size_t>(row) * kCellColumns + static_cast<std::size_t>(col);
}

// Map value of a cell; cells outside the map read as pattern cells.
uint8_t map_at(const VhpDecoder& d, int col, int row) {
  if (col < 0 || col > kLastColumn || row < 0 || row >= d.cell_rows) return kPatternCell;
  return d.cell_map[static_cast<std::size_t>(row) * kCellColumns + col];
}

void set_map(VhpDecoder& d, int col, int row, uint8_t value) {
  if (col < 0 || col > kLastColumn || row < 0 || row >= d.cell_rows) return;
  d.cell_map[static_cast<std::size_t>(row) * kCellColumns + col] = value;
}

// Writes a tile into the cell whose upper sub-row starts at plane byte `offset`: the tile's
// high nibbles into that row, its low nibbles into the row below. A cell is never outside the
// blocks (a two-row unit on the last cell row ends at pixel row 401); one check keeps it so.
//
// All four planes are visited, so the loop has no count to test; where a picture has three,
// the fourth plane's byte keeps all its bits and gets none of the tile's, and stays as it was.
[[gnu::always_inline]] inline void put_tile(VhpDecoder& d, Tile tile, int offset, bool odd) {
  if (offset < 0 || static_cast<std::size_t>(offset + kPixelRowBytes) >= kPlaneBytes) return;
  const uint32_t lanes = plane_lanes(d);
  const int shift = odd ? 4 : 0;
  const uint32_t keep = (kLowNibbles << shift) | ~lanes;  // of every plane's byte
  // Both sub-rows moved to where the cell's nibble sits in a byte, all planes at once.
  uint32_t upper_bits = ((tile & ~kLowNibbles) >> shift) & lanes;
  uint32_t lower_bits = ((tile << 4 & ~kLowNibbles) >> shift) & lanes;
  // Copied first: the compiler must assume a byte store into a plane may change the context.
  const std::array<uint8_t*, 4> targets = d.target_planes;
  for (int p = 0; p < 4; ++p) {
    uint8_t* upper = targets[p] + offset;
    uint8_t* lower = upper + kPixelRowBytes;
    const unsigned plane_keep = keep >> (kPlaneByteBits * p);
    *upper = static_cast<uint8_t>((*upper & plane_keep) | upper_bits);
    *lower = static_cast<uint8_t>((*lower & plane_keep) | lower_bits);
    upper_bits >>= kPlaneByteBits;
    lower_bits >>= kPlaneByteBits;
  }
}

// The nibble set of 4 pixels of the colour of pixel i (0 = leftmost) of a nibble set: the
// pixel's bit of each plane, moved to bit 0 of its byte, times 15.
Nibbles pixel_solid(Nibbles nibbles, int i) { return ((nibbles >> (3 - i)) & kEveryPlane) * 0x0F; }

[[noreturn]] void fail(const char* message) { throw DecodeError{message}; }

// ---- Region records ------------------------------------------------------------------------

// A tile given as a cache index (bit 0) or as new bytes that then enter the cache (bit 1).
Tile read_tile(VhpDecoder& d, int kind_bit, Tile previous) {
  if (kind_bit == 0) return cache_get(d.cache, read_bits(d, d.index_width));
  Tile tile = previous & ~plane_lanes(d);  // three-plane pictures carry the fourth byte along
  for (int p = 0; p < plane_count(d); ++p)
    tile |= static_cast<uint32_t>(read_bits(d, kTileByteBits)) << (kPlaneByteBits * p);
  cache_add(d.cache, tile);
  return tile;
}

void read_region_record(VhpDecoder& d) {
  d.unit_rows = 1;
  if (read_bit(d) == 0) {
    d.upper_tile = read_tile(d, 0, d.upper_tile);
  } else if (read_bit(d) == 0) {
    d.upper_tile = read_tile(d, 1, d.upper_tile);
  } else {
    d.unit_rows = 2;
    d.upper_tile = read_tile(d, read_bit(d), d.upper_tile);
    d.lower_tile = read_tile(d, read_bit(d), d.lower_tile);
  }
}

void mark_painted(VhpDecoder& d, int col, int row) {
  set_map(d, col, row, kPaintedRegion);
  if (d.unit_rows == 2) set_map(d, col, row + 1, kPaintedRegion);
}

void mark_and_paint(VhpDecoder& d, int col, int row) {
  mark_painted(d, col, row);
  paint_cell(d, col, row);
}

// Writes a tile into both cells of the plane bytes at `offset` and the row below, which need
// not be read first; the same check as put_tile keeps the bytes inside the blocks.
void put_tile_pair(VhpDecoder& d, Tile tile, int offset) {
  if (offset < 0 || static_cast<std::size_t>(offset + kPixelRowBytes) >= kPlaneBytes) return;
  constexpr uint32_t kBothNibbles = 0x11;  // a nibble value times this fills its byte
  uint32_t upper_bytes = ((tile >> 4) & kLowNibbles) * kBothNibbles;
  uint32_t lower_bytes = (tile & kLowNibbles) * kBothNibbles;
  const int planes = plane_count(d);
  const std::array<uint8_t*, 4> targets = d.target_planes;
  for (int p = 0; p < planes; ++p) {
    targets[p][offset] = static_cast<uint8_t>(upper_bytes);
    targets[p][offset + kPixelRowBytes] = static_cast<uint8_t>(lower_bytes);
    upper_bytes >>= kPlaneByteBits;
    lower_bytes >>= kPlaneByteBits;
  }
}

// Paints cells first to last of a row with the unit's tiles, as paint_cell on each would. A
// run of region cells mostly covers whole plane bytes, two cells each, written as such.
void paint_run(VhpDecoder& d, int first, int last, int row) {
  int col = first;
  while (col <= last) {
    if ((col & 1) == 0 && col + 1 <= last) {
      const int offset = row * kCellRowBytes + (col >> 1);
      put_tile_pair(d, d.upper_tile, offset);
      if (d.unit_rows == 2) put_tile_pair(d, d.lower_tile, offset + kCellRowBytes);
      col += 2;
    } else {
      paint_cell(d, col, row);
      ++col;
    }
  }
}

// ---- Pattern symbols -------------------------------------------------------------------------

// What a listed symbol does; the table below gives it with its argument.
enum class Listed : uint8_t {
  kAbort,           // no such symbol
  kRawNibble,       // the nibbles follow as raw bits, plane 0 first
  kRegionNibble,    // the nearest region cell's pixels; argument: the direction
  kCopyAbove,       // the pixels of the cell above
  kSolidColour,     // argument: the colour
  kBlend,           // argument: which of the 28
  kCopyLeftColumn,  // the pixels of the cell to the left; argument: a row offset
  kTwoColourSplit,  // the recent pair split by a mask; argument: the mask
  kRecolour,        // not in the table: every symbol whose low 4 bits are 1 to 14
};

struct ListedSymbol {
  Listed kind;
  int8_t arg;
};

// Each blend's sources and masks, the masks already in every plane.
struct Blend {
  Direction first;
  Direction second;
  uint32_t left_mask;
  uint32_t right_mask;
};
constexpr std::array<Blend, kBlendCount> make_blends() {
  std::array<Blend, kBlendCount> blends{};
  for (int b = 0; b < kBlendCount; ++b)
    blends[b] = {kBlendSources[b / 4].first, kBlendSources[b / 4].second,
                 kBlendMasks[b % 4][0] * kEveryPlane, kBlendMasks[b % 4][1] * kEveryPlane};
  return blends;
}
constexpr std::array<Blend, kBlendCount> kBlends = make_blends();

constexpr std::array<ListedSymbol, kListedTableSize> make_listed_symbols() {
  std::array<ListedSymbol, kListedTableSize> table{};
  for (auto& entry : table) entry = {Listed::kAbort, 0};  // 0x1F0 and 0x240 up
  table[kRawIndex] = {Listed::kRawNibble, 0};
  table[kDownIndex] = {Listed::kRegionNibble, kDown};
  table[kLeftIndex] = {Listed::kRegionNibble, kLeft};
  table[kRightIndex] = {Listed::kRegionNibble, kRight};
  table[kUpIndex] = {Listed::kRegionNibble, kUp};
  table[kAboveIndex] = {Listed::kCopyAbove, 0};
  for (int k = 0; k < 8; ++k) {
    table[kSolidLowIndex + k] = {Listed::kSolidColour, static_cast<int8_t>(k)};
    table[kSolidHighIndex + k] = {Listed::kSolidColour, static_cast<int8_t>(8 + k)};
  }
  for (int b = 0; b < kBlendCount; ++b)
    table[kBlendIndex + b] = {Listed::kBlend, static_cast<int8_t>(b)};
  for (int o = 0; o < 7; ++o)
    table[kCopyLeftIndex + o] = {Listed::kCopyLeftColumn, kCopyLeftOffsets[o]};
  for (int m = 1; m <= 14; ++m)
    table[kSplitIndex + m - 1] = {Listed::kTwoColourSplit, static_cast<int8_t>(m)};
  return table;
}
constexpr std::array<ListedSymbol, kListedTableSize> kListedSymbols = make_listed_symbols();

}  // namespace

// ---- Input ------------------------------------------------------------------------------------

void open_input(VhpDecoder& d, const char* path, void* (*obtain)(std::size_t)) {
  if (!input_open(d.input, path)) {
    throw DecodeError{std::string(kMessagePrefix) + kUnableToOpen + path + "\n"};
  }
  if (!input_set_buffer(d.input, kInputBufferBytes, obtain)) fail(kOutOfMemory);
}

void abort_decoding() { fail(kAbnormal); }

// ---- Cells -------------------------------------------------------------------------------------

void paint_cell(VhpDecoder& d, int col, int row) {
  const int offset = row * kCellRowBytes + (col >> 1);
  const bool odd = (col & 1) != 0;
  put_tile(d, d.upper_tile, offset, odd);
  // A two-row unit on the last cell row reaches the two pixel rows below the picture; they
  // lie inside the plane blocks.
  if (d.unit_rows == 2) put_tile(d, d.lower_tile, offset + kCellRowBytes, odd);
}

namespace {

// What the pattern layer writes to, copied out of the context once: the compiler must assume
// that every byte stored into a plane could change the context's own fields, and would read
// them back before the next store.
struct PlaneTargets {
  std::array<uint8_t*, 4> planes;
  uint32_t lanes;  // plane_lanes
  int count;       // plane_count
};

// read_nibble itself, in a form the pattern layer takes in without a call: the four plane
// bytes side by side in one word, and the cell's halves of all of them shifted down at once.
[[gnu::always_inline]] inline Nibbles nibbles_at(const std::array<uint8_t*, 4>& planes, int col,
                                                 int row, int sub) {
  const int offset = row * kCellRowBytes + sub * kPixelRowBytes + (col >> 1);
  if (offset < 0 || static_cast<std::size_t>(offset) >= kPlaneBytes) return 0;
  const uint32_t bytes = static_cast<uint32_t>(planes[0][offset]) |
                         static_cast<uint32_t>(planes[1][offset]) << kPlaneByteBits |
                         static_cast<uint32_t>(planes[2][offset]) << (2 * kPlaneByteBits) |
                         static_cast<uint32_t>(planes[3][offset]) << (3 * kPlaneByteBits);
  return (bytes >> ((col & 1) != 0 ? 0 : 4)) & kLowNibbles;
}

// A pattern cell's two sub-rows into its nibbles of the planes the picture has; the other
// nibble of each byte stays. The cell lies in the map, so its bytes lie in the blocks; the
// check keeps that visible.
[[gnu::always_inline]] inline void put_pattern_cell(const PlaneTargets& target, Nibbles upper,
                                                    Nibbles lower, int col, int row) {
  const int offset = row * kCellRowBytes + (col >> 1);
  if (offset < 0 || static_cast<std::size_t>(offset + kPixelRowBytes) >= kPlaneBytes) return;
  const bool odd = (col & 1) != 0;
  const unsigned keep = odd ? 0xF0u : 0x0Fu;
  const int shift = odd ? 0 : 4;
  // Moved to the cell's half of every byte at once: nothing crosses into the next byte.
  const uint32_t upper_bits = (upper & kLowNibbles) << shift;
  const uint32_t lower_bits = (lower & kLowNibbles) << shift;
  const std::array<uint8_t*, 4>& planes = target.planes;
  auto put = [&](int p) {
    uint8_t* byte = planes[static_cast<std::size_t>(p)] + offset;
    const int at = kPlaneByteBits * p;
    byte[0] = static_cast<uint8_t>((byte[0] & keep) | static_cast<uint8_t>(upper_bits >> at));
    byte[kPixelRowBytes] = static_cast<uint8_t>((byte[kPixelRowBytes] & keep) |
                                                static_cast<uint8_t>(lower_bits >> at));
  };
  put(0);
  put(1);
  put(2);
  if (target.count == 4) put(3);
}

}  // namespace

// Column -1 addresses the last nibble of the pixel row above (the shift is arithmetic and -1
// counts as odd). Positions before the start of a plane arise only in malformed streams; they
// read as zero, and so does anything past the end of a block.
Nibbles read_nibble(const VhpDecoder& d, int col, int row, int sub) {
  return nibbles_at(d.target_planes, col, row, sub);
}

// ---- Bits and prefix codes -----------------------------------------------------------------

namespace {

constexpr int kBufferBits = 64;

// The window holds `count` bits taken from whole bytes of the stream and not yet consumed.
// The bits below them are zeros, or already the next bits of the file where a word was taken
// ahead of them; past the end of the file they are zeros.

// Adds bytes one by one until 56 bits or more wait, or the file ends. Once it has ended, the
// stream answers at once, without asking the file again. The window goes in and out by
// value, so that a loop's own copy never has its address taken.
BitWindow refill_bytewise(InputStream& in, BitWindow w) {
  while (w.count < kBufferBits - kByteBits) {
    const int byte = input_byte(in);
    if (byte == EOF) break;
    w.buffer |= static_cast<uint64_t>(byte) << (kBufferBits - kByteBits - w.count);
    w.count += kByteBits;
  }
  return w;
}

// Eight bytes as one word, the first highest.
inline uint64_t load_big_endian(const unsigned char* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::little) {
    word = (word & 0x00FF00FF00FF00FF) << 8 | ((word >> 8) & 0x00FF00FF00FF00FF);
    word = (word & 0x0000FFFF0000FFFF) << 16 | ((word >> 16) & 0x0000FFFF0000FFFF);
    word = word << 32 | word >> 32;
  }
  return word;
}

// Tops the window up to 56 bits or more (it never holds all 64). Where eight bytes wait in the
// stream's buffer, they are taken as one word and as many whole bytes as fit are passed over;
// the bits of a part byte beyond them are the file's own and are simply added again next
// time. Only near the end of the stream's buffer do the bytes come one by one.
inline void refill_bits(InputStream& in, BitWindow& w) {
  constexpr std::size_t kWordBytes = 8;
  if (input_buffered(in) < kWordBytes) {
    w = refill_bytewise(in, w);
    return;
  }
  w.buffer |= load_big_endian(in.next) >> w.count;
  input_skip(in, static_cast<std::size_t>(kBufferBits - 1 - w.count) / kByteBits);
  w.count |= kBufferBits - kByteBits;
}

constexpr int kMostBitsAtOnce = 16;  // what one request to the buffer may ask for

// Makes sure n bits (1 to 16) wait in the window; false when the file ends before them.
inline bool have_bits(InputStream& in, BitWindow& w, int n) {
  if (w.count < n) refill_bits(in, w);
  return w.count >= n;
}

// The next n bits (1 to 63), first bit highest, left in the window; past the end, zeros.
inline uint64_t peek_bits(const BitWindow& w, int n) { return w.buffer >> (kBufferBits - n); }

// Consumes n bits (0 to 63) that are in the window.
inline void consume_bits(BitWindow& w, int n) {
  w.buffer <<= n;
  w.count -= n;
}

// The next n bits (1 to 16), first bit highest, as read_bits gives them: the window is topped
// up only when it holds fewer.
[[gnu::always_inline]] inline uint32_t take_bits(InputStream& in, BitWindow& w, int n) {
  if (!have_bits(in, w, n)) fail(kEndOfFile);
  const auto bits = static_cast<uint32_t>(peek_bits(w, n));
  consume_bits(w, n);
  return bits;
}

}  // namespace

int read_bit(VhpDecoder& d) { return static_cast<int>(take_bits(d.input, d.bits, 1)); }

// As n calls of read_bit, first bit highest, up to 16 bits at a time. A count of 0 or less
// reads nothing.
uint16_t read_bits(VhpDecoder& d, int n) {
  uint32_t value = 0;
  while (n > 0) {
    const int take = n < kMostBitsAtOnce ? n : kMostBitsAtOnce;
    value = value << take | take_bits(d.input, d.bits, take);
    n -= take;
  }
  return static_cast<uint16_t>(value);
}

void read_mask_code(VhpDecoder& d) {
  CodeTable& table = d.code_table;
  for (int value = 0; value < kMaskSymbols; ++value) {
    table.entries[value].value = static_cast<uint16_t>(value);
    table.entries[value].length = read_bits(d, kLengthBits);
  }
  for (int value = 0; value < kMaskSymbols; ++value)
    table.entries[value].code = read_bits(d, table.entries[value].length);
  table.count = kMaskSymbols;
  sort_codes(table);
}

// The list ends at the first value 0 after the first entry. A list longer than the table can
// only come from a damaged file and is refused.
void read_pattern_code(VhpDecoder& d) {
  CodeTable& table = d.code_table;
  table.entries.fill(CodeEntry{});
  table.count = 0;
  uint16_t value = read_bits(d, d.symbol_width);
  do {
    if (table.count == kCodeTableSize) fail(kTooManyCodes);
    CodeEntry& entry = table.entries[table.count];
    entry.value = value;
    entry.length = read_bits(d, kLengthBits);
    entry.code = read_bits(d, entry.length);
    ++table.count;
    value = read_bits(d, d.symbol_width);
  } while (value != 0);
  sort_codes(table);
}

// An exchange sort by length. Entries of equal length may trade places through other
// exchanges; decode_symbol takes the first match, so this exact order is part of the format.
//
// The sort itself stops each pass as soon as no shorter entry is left ahead of the one it
// carries, which it knows from a count of the lengths still ahead: the passes then make
// exactly the same exchanges as passes that run to the end, without the reads that find
// nothing. Lengths outside the 4-bit field cannot be counted so, and only a hand-made table
// can hold them; such a table is sorted pass by pass to the end.
void sort_codes(CodeTable& table) {
  const int count = table.count;
  auto& entries = table.entries;
  constexpr int kLengths = kMaxCodeLength + 1;
  const bool countable = std::all_of(entries.begin(), entries.begin() + count,
                                     [](const CodeEntry& e) { return e.length < kLengths; });
  if (!countable) {
    for (int i = 0; i + 1 < count; ++i) {
      for (int j = i + 1; j < count; ++j) {
        if (entries[j].length < entries[i].length) std::swap(entries[i], entries[j]);
      }
    }
  } else {
    std::array<int, kLengths> unsorted{};  // lengths of the entries from position i on
    for (int k = 0; k < count; ++k) ++unsorted[entries[k].length];
    auto shorter_than = [](const std::array<int, kLengths>& lengths, int length) {
      int sum = 0;
      for (int l = 0; l < length; ++l) sum += lengths[l];
      return sum;
    };
    for (int i = 0; i + 1 < count; ++i) {
      std::array<int, kLengths> ahead = unsorted;  // of the entries after position j
      --ahead[entries[i].length];
      int shorter = shorter_than(ahead, entries[i].length);
      for (int j = i + 1; shorter > 0; ++j) {
        const int length = entries[j].length;
        --ahead[length];
        if (length < entries[i].length) {
          std::swap(entries[i], entries[j]);
          shorter = shorter_than(ahead, length);
        }
      }
      --unsorted[entries[i].length];
    }
  }
  // decode_symbol's look-up. Taking the entries shortest first and in table order, an entry
  // whose windows an earlier one already owns can never match first: the earlier code is
  // then a beginning of this one (or the same code), and its windows include all of these.
  // So the first window of an entry's range tells whether the range is still free.
  table.direct.fill(0);
  table.long_blocks = 0;
  for (int i = 0; i < count; ++i) {
    const CodeEntry& entry = table.entries[i];
    // Length 0 reads no bits and never matches; nor does a code wider than its length. A
    // length field has 4 bits, so only a hand-made table has longer codes; they are left out.
    if (entry.length == 0 || entry.length > kMaxCodeLength || entry.code >> entry.length != 0)
      continue;
    if (entry.length <= kDirectBits) {
      const int spread = kDirectBits - entry.length;
      const auto first = table.direct.begin() + (entry.code << spread);
      if (*first != 0) continue;
      std::fill(first, first + (1 << spread),
                static_cast<uint32_t>(entry.length) << 16 | entry.value);
      continue;
    }
    // Longer codes come after every short one: a slot that holds a match is taken whole.
    const int below = entry.length - kDirectBits;
    uint32_t& slot = table.direct[entry.code >> below];
    if (slot != 0 && (slot & kLongWindows) == 0) continue;
    if (slot == 0) {
      slot = kLongWindows | table.long_blocks;
      std::fill_n(table.long_match.begin() + (table.long_blocks << kLongBits), 1 << kLongBits,
                  uint16_t{0});
      ++table.long_blocks;
    }
    const int spread = kMaxCodeLength - entry.length;
    const auto first = table.long_match.begin() + ((slot & ~kLongWindows) << kLongBits) +
                       ((entry.code << spread) & ((1 << kLongBits) - 1));
    if (*first != 0) continue;
    std::fill(first, first + (1 << spread), static_cast<uint16_t>(i + 1));
  }
}

// After n bits, the entries of exactly length n whose code equals those bits match, and the
// first of them in table order wins. Codes need not be prefix-free: the shortest match wins.
// Up to 17 bits are read before the symbol is given up, though no code is longer than 15.
namespace {

// The window comes by value, so that a loop's own copy never has its address taken; the 17
// bits are read from the context's, which it becomes first.
[[noreturn]] void give_up_symbol(VhpDecoder& d, BitWindow w) {
  d.bits = w;
  for (int n = 0; n < kMaxCodeBits; ++n) read_bit(d);
  fail(kUnknownBits);
}

// decode_symbol itself, in a form the pattern and cell map loops take in without a call, on
// the window they hold.
inline uint16_t next_symbol(VhpDecoder& d, BitWindow& w) {
  // The loops top the window up before every pair of symbols whatever the count, which costs
  // less than a branch that goes one way or the other from symbol to symbol; after that, the
  // test here practically always goes the same way. Fewer than 15 bits only where the file
  // ends.
  if (w.count < kMaxCodeLength) refill_bits(d.input, w);
  // Bits read one by one would have run out before the code was complete: the bits that are
  // there match nothing shorter.
  const uint32_t direct = d.code_table.direct[peek_bits(w, kDirectBits)];
  if (direct != 0 && (direct & kLongWindows) == 0) {
    const int length = static_cast<int>(direct >> 16);
    if (length > w.count) fail(kEndOfFile);
    consume_bits(w, length);
    return static_cast<uint16_t>(direct);
  }
  if (direct == 0) give_up_symbol(d, w);
  const auto last_bits =
      static_cast<uint32_t>(peek_bits(w, kMaxCodeLength)) & ((1u << kLongBits) - 1);
  const uint16_t match =
      d.code_table.long_match[((direct & ~kLongWindows) << kLongBits) | last_bits];
  if (match == 0) give_up_symbol(d, w);
  // sort_codes only stores numbers of entries below the count, so match - 1 is one of them.
  const CodeEntry& entry = d.code_table.entries[match - 1u];
  const int length = entry.length;
  if (length > w.count) fail(kEndOfFile);
  consume_bits(w, length);
  return entry.value;
}

}  // namespace

uint16_t decode_symbol(VhpDecoder& d) { return next_symbol(d, d.bits); }

// ---- Region layer ------------------------------------------------------------------------

void read_cell_map(VhpDecoder& d) {
  d.index_width = static_cast<uint16_t>(read_bits(d, kIndexWidthBits) + 1);
  read_mask_code(d);
  const int rows = d.cell_rows;
  BitWindow bits = d.bits;
  for (int i = 0; i < rows * kMapRowBytes; ++i) {
    refill_bits(d.input, bits);
    const uint16_t high = next_symbol(d, bits);
    const uint16_t low = next_symbol(d, bits);
    d.map_bytes[i] = static_cast<uint8_t>((high << 4) | (low & 0x0F));
  }
  d.bits = bits;
  // Every row but the last was sent XORed with the row below it.
  for (int r = rows - 2; r >= 0; --r) {
    for (int b = 0; b < kMapRowBytes; ++b)
      d.map_bytes[r * kMapRowBytes + b] ^= d.map_bytes[(r + 1) * kMapRowBytes + b];
  }
  // rows is 100 or 200, so every cell written lies in the map.
  for (int i = 0; i < rows * kMapRowBytes; ++i) {
    const uint8_t byte = d.map_bytes[static_cast<std::size_t>(i)];
    uint8_t* cells = &d.cell_map[static_cast<std::size_t>(i) * 8];
    for (int bit = 0; bit < 8; ++bit) cells[bit] = (byte >> (7 - bit)) & 1;
  }
}

void cache_add(ColourCache& cache, Tile tile) {
  if (cache.count >= kCacheSize) return;
  cache.tiles[cache.count] = tile;
  ++cache.count;
}

Tile cache_get(const ColourCache& cache, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= kCacheSize) return 0;
  return cache.tiles[static_cast<std::size_t>(index)];
}

int cell_test(const VhpDecoder& d, int col, int row) {
  const uint8_t value = map_at(d, col, row);
  if (d.unit_rows == 2 && row + 1 < d.cell_rows) return value & map_at(d, col, row + 1);
  return value;
}

bool is_isolated(const VhpDecoder& d, int col, int row) {
  return map_at(d, col - 1, row) == kPatternCell && map_at(d, col + 1, row) == kPatternCell &&
         map_at(d, col, row - 1) == kPatternCell && map_at(d, col, row + 1) == kPatternCell;
}

// Paints the units reachable from (col, row) through units whose test is 1: along a row cell
// by cell, up and down in steps of unit_rows. A region can hold 32000 cells, so the pending
// units wait on an explicit stack instead of the call stack. Every unit gets the same tiles,
// and a unit's test looks only at its own cells, which no other unit covers; so neither the
// order nor the way the units are found changes the picture or the map. Each row's run of
// units is found whole, and of the units above and below it only the first of every run
// waits on the stack: its own row's scan finds the rest.
void fill_region(VhpDecoder& d, int col, int row) {
  const int step = d.unit_rows;
  const int rows = d.cell_rows;
  uint8_t* const map = d.cell_map.data();
  // A unit's cells in the map: its row, and the row below when it has two that the map holds
  // (else the same row again, which changes neither the test nor the marking).
  struct UnitRows {
    uint8_t* upper;
    uint8_t* lower;
  };
  auto unit_rows = [map, step, rows](int r) {
    uint8_t* upper = map + cell_index(r, 0);
    return UnitRows{upper, step == 2 && r + 1 < rows ? upper + kCellColumns : upper};
  };
  auto pending = [](const UnitRows& u, int c) {
    return (u.upper[c] & u.lower[c]) == kUnpaintedRegion;
  };
  // Puts the first unit of every run of pending units of row r, columns first to last, on the
  // stack; nothing where r is outside the map.
  auto push_runs = [&](int r, int first, int last) {
    if (r < 0 || r >= rows) return;
    const UnitRows u = unit_rows(r);
    bool in_run = false;
    for (int c = first; c <= last; ++c) {
      const bool now = pending(u, c);
      if (now && !in_run)
        d.fill_stack.push_back({static_cast<int16_t>(c), static_cast<int16_t>(r)});
      in_run = now;
    }
  };

  d.fill_stack.clear();
  if (col < 0 || col > kLastColumn || row < 0 || row >= rows || !pending(unit_rows(row), col))
    return;
  d.fill_stack.push_back({static_cast<int16_t>(col), static_cast<int16_t>(row)});
  while (!d.fill_stack.empty()) {
    const FillSeed seed = d.fill_stack.back();
    d.fill_stack.pop_back();
    const int r = seed.row;
    const UnitRows u = unit_rows(r);
    if (!pending(u, seed.col)) continue;  // reached from another side meanwhile
    int left = seed.col;
    while (left > 0 && pending(u, left - 1)) --left;
    int right = seed.col;
    while (right < kLastColumn && pending(u, right + 1)) ++right;
    for (int c = left; c <= right; ++c) u.upper[c] = u.lower[c] = kPaintedRegion;
    paint_run(d, left, right, r);
    push_runs(r - step, left, right);
    push_runs(r + step, left, right);
  }
}

namespace {

// The first unpainted region cell of the row from col on, or kCellColumns if there is none.
// Most cells are not, so the row is searched as bytes rather than cell by cell.
int next_unpainted(const VhpDecoder& d, int row, int col) {
  const uint8_t* line = &d.cell_map[cell_index(row, 0)];
  const void* found =
      std::memchr(line + col, kUnpaintedRegion, static_cast<std::size_t>(kCellColumns - col));
  return found == nullptr ? kCellColumns
                          : static_cast<int>(static_cast<const uint8_t*>(found) - line);
}

}  // namespace

// The sweeps run over the map's own extent, so they index it directly.
void paint_regions(VhpDecoder& d) {
  for (int row = 0; row < d.cell_rows; ++row) {
    for (int col = next_unpainted(d, row, 0); col < kCellColumns;
         col = next_unpainted(d, row, col + 1)) {
      d.unit_rows = 1;
      if (is_isolated(d, col, row)) continue;  // left for the second sweep
      read_region_record(d);
      fill_region(d, col, row);
    }
  }
  for (int row = 0; row < d.cell_rows; ++row) {
    for (int col = next_unpainted(d, row, 0); col < kCellColumns;
         col = next_unpainted(d, row, col + 1)) {
      d.upper_tile = cache_get(d.cache, read_bits(d, d.index_width));
      d.unit_rows = 1;
      mark_and_paint(d, col, row);
    }
  }
}

// ---- Pattern layer ---------------------------------------------------------------------------

namespace {

// The tile of cell (col, row), as nibbles_at reads its two sub-rows.
Tile tile_at(const VhpDecoder& d, int col, int row) {
  return nibbles_at(d.target_planes, col, row, 0) << 4 | nibbles_at(d.target_planes, col, row, 1);
}

// The searches of find_region_nibble, off its usual path. Each gives the tile of the cell
// found and keeps both; none before the map's edge ends the decoding.
[[gnu::noinline]] Tile passed_left(VhpDecoder& d, int row) {
  RegionNeighbours& near = d.neighbours;
  const auto r = static_cast<std::size_t>(row);
  if (near.left[r] < 0) fail(kNotFound);
  near.left_read[r] = near.left[r];
  near.left_tile[r] = tile_at(d, near.left[r], row);
  return near.left_tile[r];
}

[[gnu::noinline]] Tile passed_above(VhpDecoder& d, int col) {
  RegionNeighbours& near = d.neighbours;
  if (near.above < 0) fail(kNotFound);
  near.above_read = near.above;
  near.above_tile = tile_at(d, col, near.above);
  return near.above_tile;
}

[[gnu::noinline]] Tile look_right(VhpDecoder& d, int col, int row) {
  const uint8_t* line = &d.cell_map[cell_index(row, 0)];
  int c = col + 1;
  while (c < kCellColumns && line[c] == kPatternCell) ++c;
  if (c == kCellColumns) fail(kNotFound);
  const auto r = static_cast<std::size_t>(row);
  d.neighbours.right[r] = static_cast<int16_t>(c);
  d.neighbours.right_tile[r] = tile_at(d, c, row);
  return d.neighbours.right_tile[r];
}

[[gnu::noinline]] Tile look_down(VhpDecoder& d, int col, int row) {
  int r = row + 1;
  while (r < d.cell_rows && d.cell_map[cell_index(r, col)] == kPatternCell) ++r;
  if (r == d.cell_rows) fail(kNotFound);
  d.neighbours.below = static_cast<int16_t>(r);
  d.neighbours.below_tile = tile_at(d, col, r);
  return d.neighbours.below_tile;
}

// The nearest region cell in a direction from the pattern cell that paint_patterns is at,
// (col, row). The search for it would walk the map cell by cell; instead paint_patterns
// notes the region cells it passes going down the columns, which gives the nearest one to
// the left and above at once, and the nearest one to the right or below is looked for only
// when asked and then kept, since later cells of the row or column start no further on.
//
// Pictures mix the directions as they come, which no processor foresees; so the four cells'
// tiles and whether each is known are put side by side and the direction picks from them, and
// only a search to be made (which seldom happens) leaves the usual path.
[[gnu::noinline]] Tile search_region_tile(VhpDecoder& d, int col, int row, Direction direction) {
  switch (direction) {
    case kLeft:
      return passed_left(d, row);
    case kRight:
      return look_right(d, col, row);
    case kUp:
      return passed_above(d, col);
    case kDown:
      return look_down(d, col, row);
  }
  fail(kNotFound);  // no other direction comes out of two bits
}

// The four cells' tiles as paint_patterns holds them at (col, row), and whether each is known.
struct RegionChoice {
  std::array<Tile, 4> tiles;
  std::array<bool, 4> known;
};

[[gnu::always_inline]] inline RegionChoice region_choice(const VhpDecoder& d, int col, int row) {
  const RegionNeighbours& near = d.neighbours;
  const auto r = static_cast<std::size_t>(row);
  return {{near.left_tile[r], near.right_tile[r], near.above_tile, near.below_tile},
          {near.left_read[r] == near.left[r], near.right[r] > col, near.above_read == near.above,
           near.below > row}};
}

[[gnu::always_inline]] inline Nibbles find_region_nibble(VhpDecoder& d, const RegionChoice& choice,
                                                         int col, int row, int sub,
                                                         Direction direction) {
  const auto k = static_cast<std::size_t>(direction & 3);
  Tile tile = choice.tiles[k];
  if (!choice.known[k]) tile = search_region_tile(d, col, row, direction);
  // Both sub-rows are held; the upper one sits in bits 7-4 of every byte.
  return (tile >> (sub == 0 ? 4 : 0)) & kLowNibbles;
}

[[gnu::always_inline]] inline Nibbles find_region_nibble(VhpDecoder& d, int col, int row, int sub,
                                                         Direction direction) {
  return find_region_nibble(d, region_choice(d, col, row), col, row, sub, direction);
}

// The first change of colour in the previous nibble, read from the left, as the nibble sets
// of its two colours; a nibble of one colour gives the saved pair. Worked out without a loop:
// bit 3 - i of `changes` is set where pixels i and i + 1 differ in some plane, so its highest
// bit names the first change.
std::array<Nibbles, 2> recent_pair(const VhpDecoder& d, uint32_t lanes) {
  const Nibbles nibbles = d.previous_nibble & lanes;
  uint32_t changes = (nibbles ^ nibbles << 1) & 0x0E0E0E0Eu;
  changes = (changes | changes >> 16);
  changes = (changes | changes >> 8) & 0x0E;
  // With no change the colours of pixels 2 and 3 are worked out and not used.
  const int first = 3 - (std::bit_width(changes | 2u) - 1);
  const Nibbles left = pixel_solid(nibbles, first);
  const Nibbles right = pixel_solid(nibbles, first + 1);
  if (changes == 0) return {d.pair_first, d.pair_second};
  return {left, right};
}

// Recolour: the nearest region cell's pixels with the masked ones set to a new colour.
[[gnu::always_inline]] inline Nibbles recolour(VhpDecoder& d, uint32_t lanes, uint16_t s, int col,
                                               int row, int sub) {
  const uint8_t mask = s & 0x0F;
  const uint16_t colour = ((s >> 4) & 0x07) | (((s >> 9) & 1) << 3);
  const Nibbles found = find_region_nibble(d, col, row, sub, static_cast<Direction>((s >> 7) & 3));
  const uint32_t changed = mask * kEveryPlane & lanes;
  return (found & ~changed) | (kSolidNibbles[colour] & changed);
}

// The nibble set of symbol s of the kind given, a listed one with its table entry.
[[gnu::always_inline]] inline Nibbles symbol_nibble(VhpDecoder& d, const PlaneTargets& target,
                                                    BitWindow& bits, uint16_t s, Listed kind,
                                                    const ListedSymbol& listed, int col, int row,
                                                    int sub) {
  switch (kind) {
    case Listed::kRecolour:
      return recolour(d, target.lanes, s, col, row, sub);
    case Listed::kSolidColour:
      return kSolidNibbles[static_cast<std::size_t>(listed.arg) & 0x0F];
    case Listed::kRegionNibble:
      return find_region_nibble(d, col, row, sub, static_cast<Direction>(listed.arg));
    case Listed::kCopyAbove:
      return nibbles_at(target.planes, col, row - 1, sub);
    case Listed::kCopyLeftColumn:
      return nibbles_at(target.planes, col - 1, row + listed.arg, sub);
    case Listed::kTwoColourSplit: {
      const auto [x, y] = recent_pair(d, target.lanes);
      const uint32_t right = static_cast<uint32_t>(listed.arg) * kEveryPlane;
      d.pair_first = x;
      d.pair_second = y;
      return (x & ~right) | (y & right);
    }
    case Listed::kBlend: {
      // make_listed_symbols gives blends the arguments 0 to kBlendCount - 1 only.
      const Blend& blend = kBlends[static_cast<uint8_t>(listed.arg)];
      // The two directions of a blend differ, and a search for the first cell changes only
      // what is known in its own direction: one look at the four serves both.
      const RegionChoice choice = region_choice(d, col, row);
      const Nibbles a = find_region_nibble(d, choice, col, row, sub, blend.first);
      const Nibbles b = find_region_nibble(d, choice, col, row, sub, blend.second);
      return (a & blend.left_mask) | (b & blend.right_mask);
    }
    case Listed::kRawNibble: {
      // The planes' nibbles are 12 or 16 bits in a row, plane 0 first; read at once, they
      // are moved to their bytes with the first in the top 4 bits of 16. Three-plane
      // pictures carry the fourth plane's bits of the previous nibble along.
      const int planes = target.count;
      const uint32_t raw = take_bits(d.input, bits, kRawNibbleBits * planes)
                           << (kRawNibbleBits * (4 - planes));
      const Nibbles spread = (raw >> 12 & 0x0F) | (raw >> 8 & 0x0F) << kPlaneByteBits |
                             (raw >> 4 & 0x0F) << (2 * kPlaneByteBits) |
                             (raw & 0x0F) << (3 * kPlaneByteBits);
      return (d.previous_nibble & ~target.lanes) | spread;
    }
    case Listed::kAbort:
      break;
  }
  abort_decoding();
}

// The next nibble set of the cell at (col, row), sub-row sub.
[[gnu::always_inline]] inline Nibbles decode_nibble(VhpDecoder& d, const PlaneTargets& target,
                                                    BitWindow& bits, int col, int row, int sub) {
  const uint16_t s = next_symbol(d, bits);
  // The kind is chosen without a branch, so that one jump, not two, goes by the symbol: the
  // symbols follow no pattern a processor could learn. Listed symbols have the low 4 bits 0
  // or 15; a value beyond the table comes only from a hand-made code table.
  const std::size_t index = s >> 3;
  const ListedSymbol& listed = kListedSymbols[index % kListedSymbols.size()];
  const bool is_listed = ((s + 1u) & 0x0Eu) == 0;
  const Listed listed_kind = index < kListedSymbols.size() ? listed.kind : Listed::kAbort;
  const Listed kind = is_listed ? listed_kind : Listed::kRecolour;
  const Nibbles nibbles = symbol_nibble(d, target, bits, s, kind, listed, col, row, sub);
  d.previous_nibble = nibbles;
  return nibbles;
}

}  // namespace

void paint_patterns(VhpDecoder& d) {
  d.pair_first = kSolidNibbles[0];
  d.pair_second = kSolidNibbles[1];
  d.unit_rows = 1;
  RegionNeighbours& near = d.neighbours;
  near.left.fill(-1);
  near.left_read.fill(-2);
  near.right.fill(-1);           // not looked for yet
  const int rows = d.cell_rows;  // read once: the compiler must assume plane stores change it
  BitWindow bits = d.bits;
  const PlaneTargets target{d.target_planes, plane_lanes(d), plane_count(d)};
  for (int col = 0; col < kCellColumns; ++col) {
    near.above = -1;
    near.above_read = -2;
    near.below = -1;
    for (int row = 0; row < rows; ++row) {
      const uint8_t cell = d.cell_map[cell_index(row, col)];
      if (cell != kPatternCell) {
        near.left[static_cast<std::size_t>(row)] = static_cast<int16_t>(col);
        near.above = static_cast<int16_t>(row);
      }
      if (cell == kPaintedRegion) continue;
      refill_bits(d.input, bits);
      const Nibbles upper = decode_nibble(d, target, bits, col, row, 0);
      const Nibbles lower = decode_nibble(d, target, bits, col, row, 1);
      // Pattern cells are one-row units: the nibbles go straight into the cell.
      put_pattern_cell(target, upper, lower, col, row);
    }
  }
  d.bits = bits;
}

// ---- Entry ---------------------------------------------------------------------------------

namespace {

void read_palette(VhpDecoder& d, std::array<std::array<uint8_t, 3>, kPaletteEntries>& palette,
                  bool present) {
  const LevelPalette& built_in = d.four_planes ? kPalette16 : kPalette8;
  for (std::size_t i = 0; i < kPaletteEntries; ++i) {
    for (int c = 0; c < 3; ++c) {
      const uint16_t field = present ? read_bits(d, 8) : built_in[i][c];
      palette[i][c] = static_cast<uint8_t>(field << 4);
    }
  }
}

}  // namespace

uint16_t vhp_decode(VhpDecoder& d, const char* path,
                    std::array<std::array<uint8_t, 3>, kPaletteEntries>& palette) {
  open_input(d, path);
  return vhp_decode_input(d, palette);
}

uint16_t vhp_decode_input(VhpDecoder& d,
                          std::array<std::array<uint8_t, 3>, kPaletteEntries>& palette) {
  d.bits = BitWindow{};
  d.header = read_bits(d, kHeaderBits);
  d.cell_rows = (d.header & kHeaderFullHeight) ? 200 : 100;
  d.four_planes = (d.header & kHeaderFourPlanes) ? 1 : 0;
  d.symbol_width = d.four_planes ? 10 : 9;
  d.cell_map.fill(kPatternCell);
  d.cache.tiles.fill(0);
  d.cache.count = 1;  // entry 0 stays the all-zero tile
  read_palette(d, palette, (d.header & kHeaderPalette) != 0);
  read_cell_map(d);
  paint_regions(d);
  read_pattern_code(d);
  paint_patterns(d);
  input_close(d.input);
  return d.header;
}

namespace {

// The picture's size and aspect, from the header byte.
void set_shape(Picture& picture, uint16_t header) {
  picture.width = 640;
  if (header & kHeaderFullHeight) {
    picture.height = 400;
  } else {
    picture.height = 200;
    picture.aspect_x = 1;
    picture.aspect_y = 2;
  }
}

// Default-initialised, so that the parts of the code look-up no code needs are never
// touched: memory the process never uses costs it nothing.
std::unique_ptr<VhpDecoder> new_decoder(const Picture& picture) {
  std::unique_ptr<VhpDecoder> decoder(new VhpDecoder);
  decoder->target_planes = picture.planes;
  return decoder;
}

}  // namespace

int16_t load_picture(Picture& picture, const char* path) {
  const std::unique_ptr<VhpDecoder> decoder = new_decoder(picture);
  set_shape(picture, vhp_decode(*decoder, path, picture.palette));
  return 0;
}

DecodeResult decode_memory(Picture& picture, const uint8_t* data, std::size_t size) {
  return decode_catching([&] {
    const std::unique_ptr<VhpDecoder> decoder = new_decoder(picture);
    input_open_memory(decoder->input, data, size);
    set_shape(picture, vhp_decode_input(*decoder, picture.palette));
  });
}

}  // namespace vhp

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
// Every byte comes through one reader that gives 255 at the end of the file, so a file that
// stops early simply closes whatever list it stops in, and missing pattern bytes are all-ones
// masks. Nothing in the content is refused: a cell outside the grid, which only a damaged
// file names, is skipped — neither marked nor painted. Two things end the run instead: a read
// error the file reports, and a file that would need more than kMaxInputBytes bytes.
//
// Painting. One 4-byte record may cover the whole grid, so a damaged file that repeats such
// records, in one group or in many small ones, would cost 16000 cells per record if each
// were painted as it comes. Records are painted at once only while that has cost a few cells
// per record; past that they wait in a batch, which is then taken from its last record to its
// first: a cell shows the last record that covers it, so each half of a cell is painted at
// most once per batch, and a record whose cells all belong to later records costs only the
// look-up that tells so (see ClaimMap). A real file, which names each cell about once, is
// painted as it is read.
#include "kty/kty.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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
  std::array<std::array<uint8_t, kTallCellRows>, kPatternPlanes> masks;
};

// ---- Batches of records -----------------------------------------------------------------
//
// What a batch paints is counted in lines of the grid, each line 160 columns wide. Lines 0
// to 199 are the 2-row halves of cells: line l is picture rows 2l and 2l + 1, so a 2-row cell
// (x, y) is line y, and a 4-row cell (x, y) is lines 2y (its rows 0 and 1) and 2y + 1 (rows 2
// and 3). Every painting replaces whole halves. Lines 200 to 299 are the coverage map's rows.
constexpr int kHalfCellLines = 2 * kGridRows;
constexpr int kCoverageLines = kHalfCellLines;  // the line of coverage map row 0
constexpr int kLineCount = kHalfCellLines + kGridRows;

template <int Bits>
struct BitSet {
  static constexpr int kWords = (Bits + 63) / 64;
  std::array<uint64_t, kWords> words;
};
using LineSet = BitSet<kLineCount>;
using ColumnSet = BitSet<kGridColumns>;

// The lowest n bits, n from 0 to 64.
uint64_t low_bits(int n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

// Adds bits first to last, 0 <= first <= last < Bits. Every word is worked out the same way,
// without a branch: this runs for every record.
template <int Bits>
inline void add_bits(BitSet<Bits>& set, int first, int last) {
  for (int w = 0; w < BitSet<Bits>::kWords; ++w) {
    const int below_first = std::clamp(first - 64 * w, 0, 64);
    const int up_to_last = std::clamp(last + 1 - 64 * w, 0, 64);
    set.words[static_cast<std::size_t>(w)] |= low_bits(up_to_last) & ~low_bits(below_first);
  }
}

template <int Bits>
inline void clear_bit(BitSet<Bits>& set, int bit) {
  set.words[static_cast<std::size_t>(bit / 64)] &= ~(uint64_t{1} << (bit % 64));
}

// Calls visit(bit) for every bit set in `set`, lowest first.
template <int Bits, typename Visit>
void for_each_bit(const BitSet<Bits>& set, Visit visit) {
  for (int w = 0; w < BitSet<Bits>::kWords; ++w)
    for (uint64_t word = set.words[static_cast<std::size_t>(w)]; word != 0; word &= word - 1)
      visit(64 * w + std::countr_zero(word));
}

// Calls visit(first, last) for every run of set bits, lowest first.
template <int Bits, typename Visit>
void for_each_run(const BitSet<Bits>& set, Visit visit) {
  int start = -1;
  for (int w = 0; w < BitSet<Bits>::kWords; ++w) {
    const uint64_t word = set.words[static_cast<std::size_t>(w)];
    for (int b = 0; b < 64;) {
      const uint64_t rest = b == 0 ? word : word >> b;
      if (start < 0) {
        if (rest == 0) break;
        b += std::countr_zero(rest);
        start = 64 * w + b;
      } else {
        const int ones = std::countr_one(rest);
        if (b + ones >= 64) break;  // the run goes on into the next word
        b += ones;
        visit(start, 64 * w + b - 1);
        start = -1;
      }
    }
  }
  if (start >= 0) visit(start, Bits - 1);
}

// The lines of each column that no record of the backward pass has painted yet. A segment
// tree over the columns keeps, in each node, the union of its columns' open lines, so that
// the open lines of a record's columns x0 to x1 are the union of at most 2 log 160 nodes; a
// record whose cells all belong to later records costs that look-up and no more.
constexpr int kTreeLeaves = 256;  // leaf kTreeLeaves + x is column x; leaves past 159 stay empty
static_assert(kTreeLeaves >= kGridColumns);

// A record of this many lines or fewer looks at them one by one, which costs less than the
// tree's look-up.
constexpr int kLinesOneByOne = 12;

struct ClaimMap {
  std::array<LineSet, 2 * kTreeLeaves> open_lines;  // node i: union of nodes 2i and 2i + 1
  std::array<ColumnSet, kLineCount> open_columns;   // open_columns[l]: x where line l is open
};

void open_all(ClaimMap& claims) {
  LineSet every_line{};
  add_bits(every_line, 0, kLineCount - 1);
  ColumnSet every_column{};
  add_bits(every_column, 0, kGridColumns - 1);
  claims.open_columns.fill(every_column);
  for (std::size_t i = kTreeLeaves; i < 2 * kTreeLeaves; ++i)
    claims.open_lines[i] = i - kTreeLeaves < kGridColumns ? every_line : LineSet{};
  for (std::size_t i = kTreeLeaves - 1; i >= 1; --i)
    for (std::size_t w = 0; w < LineSet::kWords; ++w)
      claims.open_lines[i].words[w] =
          claims.open_lines[2 * i].words[w] | claims.open_lines[2 * i + 1].words[w];
}

// Adds to `found` the lines open in at least one of columns x0 to x1. Whether a level adds
// a node on either side follows the bits of x0 and x1, which a branch would guess wrong half
// the time, so both sides are taken at every level and masked.
inline void add_open_lines(const ClaimMap& claims, int x0, int x1, LineSet& found) {
  for (std::size_t lo = kTreeLeaves + static_cast<std::size_t>(x0),
                   hi = kTreeLeaves + static_cast<std::size_t>(x1) + 1;
       lo < hi; lo /= 2, hi /= 2) {
    const uint64_t take_lo = uint64_t{0} - (lo % 2);
    const uint64_t take_hi = uint64_t{0} - (hi % 2);
    for (std::size_t w = 0; w < LineSet::kWords; ++w)
      found.words[w] |= (claims.open_lines[lo].words[w] & take_lo) |
                        (claims.open_lines[hi - 1].words[w] & take_hi);
    lo += lo % 2;
    hi -= hi % 2;
  }
}

// Line `line` of column x is painted: closed in the column's leaf and in the nodes above,
// up to the first node where another column below it keeps the line open.
void close_line(ClaimMap& claims, int line, int x) {
  const std::size_t w = static_cast<std::size_t>(line / 64);
  const uint64_t bit = uint64_t{1} << (line % 64);
  std::size_t node = kTreeLeaves + static_cast<std::size_t>(x);
  claims.open_lines[node].words[w] &= ~bit;
  for (; node > 1 && (claims.open_lines[node ^ 1].words[w] & bit) == 0; node /= 2)
    claims.open_lines[node / 2].words[w] &= ~bit;
}

// Cells x0 to x1 of grid rows y0 to y1, all inside the grid, named by one group.
struct Record {
  uint8_t x0, x1, y0, y1;
  uint16_t group;  // index into the batch's groups
};

struct GroupPaint {
  bool tall_cells;  // 4-row cells (mode 1 and up)
  CellPattern pattern;
};

// kBatchRecords and kBatchGroups (kty_internal.h): a record takes 2 bytes of the file or
// more, and a group that names a cell 8 or more, so a full batch is 128 KB of the file or
// more, against at most 48000 column lines painted when it is taken.
static_assert(kBatchGroups <= UINT16_MAX + std::size_t{1});  // Record::group holds an index

// Records are painted at once, in file order, as long as that has cost no more than this
// many cells for each record since the last batch was taken, and the grid twice. The first
// record past that budget starts a batch, and so does every record after it until the batch
// is taken: a real file, which names each cell about once, never needs one.
constexpr long kDirectCellsPerRecord = 4;
constexpr long kDirectCellsBeyond = 2 * kCellCount;

// Filled as the groups are read; the arrays hold only what the counts say.
struct Batch {
  std::array<Record, kBatchRecords> records;
  std::array<GroupPaint, kBatchGroups> groups;
  std::size_t record_count = 0;
  std::size_t group_count = 0;
  bool group_stored = false;  // the current group's pattern is the batch's last group
  ClaimMap claims;
};

struct KtyDecoder {
  InputStream stream;
  std::size_t bytes_read = 0;  // all the fills have brought
  bool refused = false;        // a read error or too long a file: every further byte reads as 255
  bool more_past_bound =
      false;  // bytes in memory: the stream holds the first kMaxInputBytes of more
  Picture* picture = nullptr;
  uint8_t mode = kShortCellMode;
  CellPattern pattern{};                      // the group's pattern, then each tail pattern
  std::array<uint8_t, kCellCount> covered{};  // 1 once a group has painted the cell
  long direct_budget = kDirectCellsBeyond;    // cells still to be painted at once
  bool batch_open = false;                    // records wait: every record until it is taken
  std::unique_ptr<Batch> batch;               // made for the first record that waits
};

// The end of the file is no error: it reads as 255, as often as it is asked. A read error
// and the byte past the bound refuse the file; the decoding then runs out on 255s, which
// close every list at once, and its picture is thrown away. The bound is a whole number of
// stream buffers, so the first byte past it is always the first of a fill, and the bytes are
// counted there.
static_assert(kMaxInputBytes % kStreamBufferBytes == 0);

uint8_t read_byte_after_fill(KtyDecoder& decoder) {
  if (decoder.refused) return kEndByte;
  if (!input_fill(decoder.stream)) {
    decoder.refused = decoder.stream.failed || decoder.more_past_bound;
    return kEndByte;
  }
  decoder.bytes_read += input_buffered(decoder.stream);
  if (decoder.bytes_read > kMaxInputBytes) {
    decoder.refused = true;
    input_skip(decoder.stream, input_buffered(decoder.stream));
    return kEndByte;
  }
  return static_cast<uint8_t>(input_byte(decoder.stream));
}

inline uint8_t read_byte(KtyDecoder& decoder) {
  if (input_buffered(decoder.stream) != 0) return static_cast<uint8_t>(input_byte(decoder.stream));
  return read_byte_after_fill(decoder);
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

// Replaces column x's half of each plane byte in picture rows first_row onwards, one row for
// each pattern row from first_pattern_row to last_pattern_row: the high half for an even
// column, the low half for an odd one.
inline void paint_column(Picture& picture, const CellPattern& pattern, int x, int first_row,
                         int first_pattern_row, int last_pattern_row) {
  const bool high_half = x % 2 == 0;
  for (int r = first_pattern_row; r <= last_pattern_row; ++r) {
    const std::size_t index =
        static_cast<std::size_t>(first_row + r - first_pattern_row) * kPlaneRowBytes +
        static_cast<std::size_t>(x / 2);
    for (int p = 0; p < kPatternPlanes; ++p) {
      uint8_t& byte = picture.planes[p][index];
      const uint8_t mask = pattern.masks[static_cast<std::size_t>(p)][static_cast<std::size_t>(r)];
      byte = high_half ? static_cast<uint8_t>((byte & 0x0F) | (mask << 4))
                       : static_cast<uint8_t>((byte & 0xF0) | mask);
    }
  }
}

// The same for columns x0 to x1. Two neighbouring columns share a byte, so the inner pairs
// are written as whole bytes.
void paint_columns(Picture& picture, const CellPattern& pattern, int x0, int x1, int first_row,
                   int first_pattern_row, int last_pattern_row) {
  if (x0 % 2 != 0)
    paint_column(picture, pattern, x0++, first_row, first_pattern_row, last_pattern_row);
  if (x1 % 2 == 0 && x1 >= x0)
    paint_column(picture, pattern, x1--, first_row, first_pattern_row, last_pattern_row);
  if (x1 < x0) return;
  for (int r = first_pattern_row; r <= last_pattern_row; ++r) {
    const std::size_t row_start =
        static_cast<std::size_t>(first_row + r - first_pattern_row) * kPlaneRowBytes;
    for (int p = 0; p < kPatternPlanes; ++p) {
      const uint8_t mask = pattern.masks[static_cast<std::size_t>(p)][static_cast<std::size_t>(r)];
      uint8_t* row = picture.planes[p] + row_start;
      std::fill(row + x0 / 2, row + x1 / 2 + 1, static_cast<uint8_t>(mask << 4 | mask));
    }
  }
}

// A tail cell, in the final mode; the tail names only cells inside the grid.
void paint_cell(KtyDecoder& decoder, int x, int y) {
  const int cell_rows = decoder.mode == kShortCellMode ? kShortCellRows : kTallCellRows;
  paint_column(*decoder.picture, decoder.pattern, x, cell_rows * y, 0, cell_rows - 1);
}

// Cells x0 to x1 of grid row y, all inside the grid, marked and painted with the group's
// pattern in the current mode.
inline void cover_span(KtyDecoder& decoder, int x0, int x1, int y) {
  const int cell_rows = decoder.mode == kShortCellMode ? kShortCellRows : kTallCellRows;
  uint8_t* covered = decoder.covered.data() + y * kGridColumns;
  if (x0 % 2 != 0) {  // the low half of its byte
    covered[x0] = 1;
    paint_column(*decoder.picture, decoder.pattern, x0++, cell_rows * y, 0, cell_rows - 1);
  }
  if (x1 % 2 == 0 && x1 >= x0) {  // the high half of its byte
    covered[x1] = 1;
    paint_column(*decoder.picture, decoder.pattern, x1--, cell_rows * y, 0, cell_rows - 1);
  }
  if (x1 < x0) return;
  std::memset(covered + x0, 1, static_cast<std::size_t>(x1 - x0 + 1));
  for (int r = 0; r < cell_rows; ++r) {
    const std::size_t row_start = static_cast<std::size_t>(cell_rows * y + r) * kPlaneRowBytes;
    for (int p = 0; p < kPatternPlanes; ++p) {
      const uint8_t mask =
          decoder.pattern.masks[static_cast<std::size_t>(p)][static_cast<std::size_t>(r)];
      std::memset(decoder.picture->planes[p] + row_start + x0 / 2, mask << 4 | mask,
                  static_cast<std::size_t>(x1 - x0 + 1) / 2);
    }
  }
}

// Paints, or marks as covered, `columns` of line `line` for a record of `group`.
void paint_line(KtyDecoder& decoder, const GroupPaint& group, int line, const ColumnSet& columns) {
  for_each_run(columns, [&](int x0, int x1) {
    if (line >= kCoverageLines) {
      uint8_t* row = decoder.covered.data() + (line - kCoverageLines) * kGridColumns;
      std::fill(row + x0, row + x1 + 1, uint8_t{1});
    } else if (group.tall_cells && line % 2 != 0) {
      paint_columns(*decoder.picture, group.pattern, x0, x1, 2 * line, 2, 3);
    } else {
      paint_columns(*decoder.picture, group.pattern, x0, x1, 2 * line, 0, 1);
    }
  });
}

// The records from the last to the first, each painted only where no later record of the
// batch has painted. A record's lines are its cells' halves and its coverage rows; the tree
// tells which of them are still open somewhere in its columns, and only those are visited.
void paint_backward(KtyDecoder& decoder) {
  Batch& batch = *decoder.batch;
  ClaimMap& claims = batch.claims;
  open_all(claims);
  const LineSet& open_anywhere = claims.open_lines[1];
  for (std::size_t i = batch.record_count; i-- > 0;) {
    // Once every line of every column is painted, the records before this one have nothing
    // left to paint.
    uint64_t any_open = 0;
    for (const uint64_t word : open_anywhere.words) any_open |= word;
    if (any_open == 0) break;
    const Record& record = batch.records[i];
    const GroupPaint& group = batch.groups[record.group];
    ColumnSet columns{};
    add_bits(columns, record.x0, record.x1);
    auto paint_open = [&](int line) {
      ColumnSet& open_columns = claims.open_columns[static_cast<std::size_t>(line)];
      ColumnSet found;
      uint64_t any = 0;
      for (std::size_t w = 0; w < ColumnSet::kWords; ++w) {
        found.words[w] = open_columns.words[w] & columns.words[w];
        open_columns.words[w] &= ~columns.words[w];
        any |= found.words[w];
      }
      if (any == 0) return;
      paint_line(decoder, group, line, found);
      for_each_bit(found, [&](int x) { close_line(claims, line, x); });
    };
    const int first_line = group.tall_cells ? 2 * record.y0 : record.y0;
    const int last_line = group.tall_cells ? 2 * record.y1 + 1 : record.y1;
    const int rows = record.y1 - record.y0 + 1;
    if (last_line - first_line + 1 + rows <= kLinesOneByOne) {
      for (int line = first_line; line <= last_line; ++line) paint_open(line);
      for (int y = record.y0; y <= record.y1; ++y) paint_open(kCoverageLines + y);
      continue;
    }
    LineSet lines{};
    add_bits(lines, first_line, last_line);
    add_bits(lines, kCoverageLines + record.y0, kCoverageLines + record.y1);
    LineSet open{};
    add_open_lines(claims, record.x0, record.x1, open);
    for (std::size_t w = 0; w < LineSet::kWords; ++w) open.words[w] &= lines.words[w];
    if (record.x0 != record.x1) {
      for_each_bit(open, paint_open);
      continue;
    }
    // A column run: each open line is one half-cell or coverage byte of the column.
    const int x = record.x0;
    for_each_bit(open, [&](int line) {
      clear_bit(claims.open_columns[static_cast<std::size_t>(line)], x);
      close_line(claims, line, x);
      if (line >= kCoverageLines)
        decoder.covered[static_cast<std::size_t>((line - kCoverageLines) * kGridColumns + x)] = 1;
      else if (group.tall_cells && line % 2 != 0)
        paint_column(*decoder.picture, group.pattern, x, 2 * line, 2, 3);
      else
        paint_column(*decoder.picture, group.pattern, x, 2 * line, 0, 1);
    });
  }
}

void paint_batch(KtyDecoder& decoder) {
  paint_backward(decoder);
  Batch& batch = *decoder.batch;
  batch.record_count = 0;
  batch.group_count = 0;
  batch.group_stored = false;
  decoder.direct_budget = kDirectCellsBeyond;
  decoder.batch_open = false;
}

// Whether a record of `cells` cells may be painted at once; each record adds
// kDirectCellsPerRecord to the budget and takes its cells from it.
inline bool paint_now(KtyDecoder& decoder, long cells) {
  if (decoder.batch_open) return false;
  decoder.direct_budget += kDirectCellsPerRecord - cells;
  decoder.batch_open = decoder.direct_budget < 0;
  return !decoder.batch_open;
}

// Cells x0 to x1 of grid rows y0 to y1, all inside the grid, named by the current group:
// kept in the batch, to be marked and painted with the group's pattern when it is taken.
void add_to_batch(KtyDecoder& decoder, int x0, int x1, int y0, int y1) {
  if (!decoder.batch) decoder.batch.reset(new Batch);  // arrays left unset: see Batch
  Batch& batch = *decoder.batch;
  if (batch.record_count == kBatchRecords ||
      (!batch.group_stored && batch.group_count == kBatchGroups))
    paint_batch(decoder);
  if (!batch.group_stored) {
    batch.groups[batch.group_count++] = {decoder.mode != kShortCellMode, decoder.pattern};
    batch.group_stored = true;
  }
  decoder.batch_open = true;  // also when taking a full batch has just closed it
  batch.records[batch.record_count++] = {static_cast<uint8_t>(x0), static_cast<uint8_t>(x1),
                                         static_cast<uint8_t>(y0), static_cast<uint8_t>(y1),
                                         static_cast<uint16_t>(batch.group_count - 1)};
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
    // Cells past the grid's edges are skipped, so the record stops at the last column and
    // row; one that names no cell is dropped.
    x1 = std::min(x1, kGridColumns - 1);
    y1 = std::min(y1, kGridRows - 1);
    if (x0 > x1 || y0 > y1) continue;
    if (paint_now(decoder, (x1 - x0 + 1) * (y1 - y0 + 1))) {
      for (int y = y0; y <= y1; ++y) cover_span(decoder, x0, x1, y);
    } else {
      add_to_batch(decoder, x0, x1, y0, y1);
    }
  }
}

void read_points(KtyDecoder& decoder) {
  for (;;) {
    const uint8_t x = read_byte(decoder);
    if (x == kEndByte) return;
    const uint8_t y = read_byte(decoder);
    if (!inside_grid(x, y)) continue;
    if (paint_now(decoder, 1))
      cover_span(decoder, x, x, y);
    else
      add_to_batch(decoder, x, x, y, y);
  }
}

void decode(KtyDecoder& decoder) {
  for (;;) {
    const uint8_t mode = read_byte(decoder);
    if (mode == kEndByte) break;
    decoder.mode = mode;
    if (decoder.batch) decoder.batch->group_stored = false;
    read_pattern(decoder);
    read_rectangles(decoder);
    read_points(decoder);
  }
  if (decoder.batch_open) paint_batch(decoder);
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

namespace {

// The picture's shape follows the final mode; the palette is fixed.
void finish(const KtyDecoder& decoder, Picture& picture) {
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
}

}  // namespace

int16_t load_picture_using(Picture& picture, const char* path, BufferSource obtain_buffer) {
  KtyDecoder decoder;
  decoder.picture = &picture;
  if (!input_open(decoder.stream, path))
    throw DecodeError{std::string("[KTY-DECODER] Unable to open file ") + path + "\n", true};
  if (!input_set_buffer(decoder.stream, kStreamBufferBytes, obtain_buffer))
    throw DecodeError{kOutOfMemory, true};

  decode(decoder);
  input_close(decoder.stream);
  if (decoder.refused) return -1;
  finish(decoder, picture);
  return 0;
}

int16_t load_picture(Picture& picture, const char* path) {
  return load_picture_using(picture, path, std::malloc);
}

DecodeResult decode_memory(Picture& picture, const uint8_t* data, std::size_t size) {
  bool refused = false;
  DecodeResult result = decode_catching([&] {
    // About 37 KB of working state: kept off the caller's stack.
    const auto decoder = std::make_unique<KtyDecoder>();
    decoder->picture = &picture;
    // The stream ends at the bound; asking past it refuses the bytes, as it refuses a file.
    decoder->more_past_bound = size > kMaxInputBytes;
    input_open_memory(decoder->stream, data, decoder->more_past_bound ? kMaxInputBytes : size);
    decode(*decoder);
    refused = decoder->refused;
    if (!refused) finish(*decoder, picture);
  });
  // Bytes in memory never fail to be read: only a picture that needs more than
  // kMaxInputBytes of them is refused, as the file entry refuses it.
  if (result.ok() && refused) result.cannot_decode = true;
  return result;
}

}  // namespace kty

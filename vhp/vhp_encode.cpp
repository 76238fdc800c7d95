#include "vhp/vhp_encode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <queue>
#include <random>
#include <unordered_map>
#include <utility>

namespace vhp {

void BitWriter::put(uint32_t value, int bits) {
  // A byte's worth at a time into the last byte.
  while (bits > 0) {
    if (used_ == 8) {
      bytes_.push_back(0);
      used_ = 0;
    }
    const int take = std::min(bits, 8 - used_);
    const uint32_t chunk = (value >> (bits - take)) & ((1u << take) - 1);
    bytes_.back() = static_cast<uint8_t>(bytes_.back() | chunk << (8 - used_ - take));
    used_ += take;
    bits -= take;
  }
}

namespace {

// Plain Huffman lengths, or an empty vector when the tree is deeper than max_length.
std::vector<int> huffman_lengths(const std::vector<uint64_t>& counts,
                                 const std::vector<std::size_t>& used, int max_length) {
  struct Node {
    int left, right;  // -1 for leaves
    std::size_t symbol;
  };
  std::vector<Node> nodes;
  nodes.reserve(2 * used.size());
  using Item = std::pair<uint64_t, int>;
  std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
  for (std::size_t s : used) {
    nodes.push_back({-1, -1, s});
    queue.push({counts[s], static_cast<int>(nodes.size() - 1)});
  }
  while (queue.size() > 1) {
    const auto [wa, a] = queue.top();
    queue.pop();
    const auto [wb, b] = queue.top();
    queue.pop();
    nodes.push_back({a, b, 0});
    queue.push({wa + wb, static_cast<int>(nodes.size() - 1)});
  }
  std::vector<int> lengths(counts.size(), 0);
  std::vector<std::pair<int, int>> stack = {{queue.top().second, 0}};
  while (!stack.empty()) {
    const auto [n, depth] = stack.back();
    stack.pop_back();
    if (nodes[n].left < 0) {
      if (depth > max_length) return {};
      lengths[nodes[n].symbol] = depth;
    } else {
      stack.push_back({nodes[n].left, depth + 1});
      stack.push_back({nodes[n].right, depth + 1});
    }
  }
  return lengths;
}

}  // namespace

std::vector<int> code_lengths(const std::vector<uint64_t>& counts, int max_length) {
  std::vector<std::size_t> used;
  for (std::size_t i = 0; i < counts.size(); ++i)
    if (counts[i] > 0) used.push_back(i);
  if (used.empty()) return std::vector<int>(counts.size(), 0);
  if (used.size() == 1) {
    std::vector<int> lengths(counts.size(), 0);
    lengths[used[0]] = 1;
    return lengths;
  }
  // A tree too deep is made shallower by flattening the counts, halving them (a used symbol
  // keeps at least 1) until it fits; with every count 1 it is balanced and always fits here.
  std::vector<uint64_t> flattened = counts;
  for (;;) {
    std::vector<int> lengths = huffman_lengths(flattened, used, max_length);
    if (!lengths.empty()) return lengths;
    for (std::size_t s : used) flattened[s] = (flattened[s] + 1) / 2;
  }
}

std::vector<PrefixCode> canonical_codes(const std::vector<int>& lengths) {
  std::vector<PrefixCode> codes(lengths.size());
  uint32_t code = 0;
  for (int length = 1; length <= 16; ++length) {
    for (std::size_t s = 0; s < lengths.size(); ++s) {
      if (lengths[s] != length) continue;
      codes[s] = {static_cast<uint16_t>(code), static_cast<uint16_t>(length)};
      ++code;
    }
    code <<= 1;
  }
  return codes;
}

namespace {

constexpr int kWidth = kCellColumns * kCellPixels;  // 640
constexpr uint32_t kEveryPlane = 0x01010101u;
constexpr int kPlaneByteBits = 8;

// A nibble set or tile packs plane p into byte p, as the decoder keeps them: a nibble set in
// the low 4 bits of each byte (bit 3 the leftmost pixel), a tile with the upper sub-row in
// bits 7-4 and the lower in bits 3-0.
using Nibbles = uint32_t;
using Tile = uint32_t;

uint16_t solid_symbol(int colour) {
  return listed_symbol(colour < 8 ? kSolidLowIndex + colour : kSolidHighIndex + colour - 8);
}
constexpr uint16_t kRegionSymbols[4] = {listed_symbol(kLeftIndex), listed_symbol(kRightIndex),
                                        listed_symbol(kUpIndex), listed_symbol(kDownIndex)};
constexpr uint16_t kRawSymbol = listed_symbol(kRawIndex);

// Nibbles of the 4 pixels of one colour: 0x0F in the planes whose bit the colour has.
constexpr std::array<Nibbles, 16> make_solid_nibbles() {
  std::array<Nibbles, 16> table{};
  for (unsigned colour = 0; colour < table.size(); ++colour)
    for (int p = 0; p < 4; ++p)
      if ((colour >> p) & 1) table[colour] |= 0x0Fu << (kPlaneByteBits * p);
  return table;
}
constexpr std::array<Nibbles, 16> kSolidNibbles = make_solid_nibbles();
Nibbles solid_nibbles(int colour) { return kSolidNibbles[static_cast<std::size_t>(colour & 0x0F)]; }

// A plane's nibble with bit j moved to bit 4 j: four of them, shifted by their plane, give
// the four pixels' colours, one per 4 bits (the leftmost pixel highest).
constexpr std::array<uint16_t, 16> make_spread_bits() {
  std::array<uint16_t, 16> table{};
  for (unsigned v = 0; v < table.size(); ++v)
    for (int j = 0; j < 4; ++j)
      if ((v >> j) & 1) table[v] = static_cast<uint16_t>(table[v] | 1u << (4 * j));
  return table;
}
constexpr std::array<uint16_t, 16> kSpreadBits = make_spread_bits();

int pixel_colour(Nibbles n, int i) {
  const uint32_t bits = (n >> (3 - i)) & kEveryPlane;
  return static_cast<int>(((bits * 0x01020408u) >> 24) & 0x0F);
}

// What each nibble of a pattern cell may be coded as, apart from the two-colour split (which
// depends on the choices before it) and the raw nibble (always possible).
// A symbol with its family, in four bytes: the lists of them are long. Left uninitialised
// by default, so that a list of them costs nothing until it is filled.
struct Candidate {
  uint16_t symbol;
  uint8_t family;
  Candidate() = default;
  Candidate(uint16_t s, SymbolKind k) : symbol(s), family(static_cast<uint8_t>(k)) {}
  SymbolKind kind() const { return static_cast<SymbolKind>(family); }
};
// At most 1 solid colour, 4 region nibbles, 1 copy from above, 7 from the left column, 28
// blends and 4 recolours.
constexpr int kMostCandidates = 1 + 4 + 1 + 7 + kBlendCount + 4;
struct Candidates {
  std::array<Candidate, kMostCandidates> items;  // the first `count` filled
  int count = 0;
  void push_back(const Candidate& candidate) {
    items[static_cast<std::size_t>(count++)] = candidate;
  }
};

// A region as chosen: its cells, and whether its tiles alternate by cell row (a two-row unit).
struct Area {
  std::vector<int> cells;  // cell indices; for pairs the upper cells only
  bool pairs = false;
};

struct Record {
  bool two_row = false;
  // For each tile: a cache index, or a new tile when index < 0.
  int upper_index = -1, lower_index = -1;
  Tile upper = 0, lower = 0;
};

struct Encoder {
  const SourcePicture& picture;
  const EncodeOptions& options;
  uint8_t header = 0;
  int rows = 0;    // cell rows
  int planes = 0;  // 3 or 4
  int symbol_width = 0;
  uint32_t lanes = 0;  // the plane bytes the picture has
  int index_limit = kMaxIndexWidth;

  std::vector<Nibbles> nibbles[2];  // per cell and sub-row
  std::vector<Tile> tiles;          // per cell
  std::vector<uint8_t> marks;       // the cell map (0 or 1)
  std::vector<uint8_t> pair_cell;   // 1: the upper cell of a two-row unit of a chosen region
  std::vector<Tile> cache;          // what the decoder's cache holds, entry 0 the zero tile
  std::vector<Record> records;
  std::vector<int> leftover_indices;
  EncodeStats stats;

  Encoder(const SourcePicture& p, const EncodeOptions& o, uint8_t h)
      : picture(p),
        options(o),
        header(h),
        rows((h & kHeaderFullHeight) ? kMaxCellRows : kMaxCellRows / 2),
        planes((h & kHeaderFourPlanes) ? 4 : 3),
        symbol_width(planes == 4 ? kSymbolBits16 : kSymbolBits8),
        lanes(planes == 4 ? 0xFFFFFFFFu : 0x00FFFFFFu) {
    const std::size_t cells = static_cast<std::size_t>(rows) * kCellColumns;
    nibbles[0].resize(cells);
    nibbles[1].resize(cells);
    tiles.resize(cells);
    // Eight pixels (two cells) at a time: with pixel i in byte i of a word, bit k of every
    // pixel is masked out and gathered by one multiplication (pixel i's bit at 8 i lands in
    // bit 63 - i), the left cell's nibble in the high half of the result.
    for (int y = 0; y < 2 * rows; ++y) {
      const uint8_t* line = p.indices + static_cast<std::size_t>(y) * kWidth;
      Nibbles* row = &nibbles[y & 1][static_cast<std::size_t>(y / 2) * kCellColumns];
      for (int c = 0; c < kCellColumns; c += 2) {
        const uint8_t* px = line + kCellPixels * c;
        uint64_t word = 0;
        if constexpr (std::endian::native == std::endian::little) {
          std::memcpy(&word, px, sizeof word);
        } else {
          for (int i = 0; i < 8; ++i) word |= static_cast<uint64_t>(px[i]) << (8 * i);
        }
        Nibbles left = 0, right = 0;
        for (int k = 0; k < planes; ++k) {
          const uint64_t bits = (word >> k) & 0x0101010101010101ull;
          const uint32_t both = static_cast<uint32_t>((bits * 0x8040201008040201ull) >> 56);
          left |= (both >> 4) << (kPlaneByteBits * k);
          right |= (both & 0x0F) << (kPlaneByteBits * k);
        }
        row[c] = left;
        row[c + 1] = right;
      }
    }
    for (std::size_t i = 0; i < cells; ++i) tiles[i] = nibbles[0][i] << 4 | nibbles[1][i];
    marks.assign(cells, 0);
    pair_cell.assign(cells, 0);
    rank.fill(-1);
    for (std::size_t i = 0; i < o.kinds.size(); ++i)
      if (o.kinds[i] != SymbolKind::kRaw)
        rank[static_cast<std::size_t>(o.kinds[i])] = static_cast<int>(i);
    // A raw nibble is always possible, after every family the options list.
    rank[static_cast<std::size_t>(SymbolKind::kRaw)] = static_cast<int>(o.kinds.size());
  }

  std::size_t at(int c, int r) const {
    return static_cast<std::size_t>(r) * kCellColumns + static_cast<std::size_t>(c);
  }
  bool inside(int c, int r) const { return c >= 0 && c < kCellColumns && r >= 0 && r < rows; }
  bool marked(int c, int r) const { return inside(c, r) && marks[at(c, r)]; }
  bool has_marked_neighbour(int c, int r) const {
    return marked(c - 1, r) || marked(c + 1, r) || marked(c, r - 1) || marked(c, r + 1);
  }

  // ---- Regions ----

  bool same_tile(int a, int b) const {
    return ((tiles[static_cast<std::size_t>(a)] ^ tiles[static_cast<std::size_t>(b)]) & lanes) == 0;
  }

  // 4-connected areas of cells with equal tiles, and of two-row units with equal pairs of
  // unequal tiles (units on rows of one parity, joined two rows up and down), found by
  // joining each cell with its left and upper neighbour.
  std::vector<Area> find_areas() const {
    std::vector<Area> areas;
    const int count = static_cast<int>(tiles.size());
    std::vector<int> parent(tiles.size());
    std::vector<int> area_of(tiles.size());
    auto root = [&](int i) {
      while (parent[static_cast<std::size_t>(i)] != i) {
        int& up = parent[static_cast<std::size_t>(i)];
        up = parent[static_cast<std::size_t>(up)];
        i = up;
      }
      return i;
    };
    // The first cell of an area (in row order) is its root, so the trees stay shallow.
    auto join = [&](int a, int b) {
      const int ra = root(a), rb = root(b);
      if (ra != rb) parent[static_cast<std::size_t>(std::max(ra, rb))] = std::min(ra, rb);
    };
    std::vector<uint8_t> in(tiles.size());
    auto collect = [&](bool pairs, int min_cells, auto same) {
      const int step = pairs ? 2 : 1;
      auto member = [&](int cell) { return in[static_cast<std::size_t>(cell)] != 0; };
      for (int i = 0; i < count; ++i) parent[static_cast<std::size_t>(i)] = i;
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < kCellColumns; ++c) {
          const int cell = static_cast<int>(at(c, r));
          if (!member(cell)) continue;
          if (c > 0 && member(cell - 1) && same(cell, cell - 1)) join(cell, cell - 1);
          const int above = cell - step * kCellColumns;
          if (r >= step && member(above) && same(cell, above)) join(cell, above);
        }
      std::fill(area_of.begin(), area_of.end(), 0);  // first the sizes
      for (int i = 0; i < count; ++i)
        if (member(i)) ++area_of[static_cast<std::size_t>(root(i))];
      const std::size_t first = areas.size();
      for (int i = 0; i < count; ++i) {
        if (parent[static_cast<std::size_t>(i)] != i || !member(i)) continue;
        const int size = area_of[static_cast<std::size_t>(i)];
        if (size * step < min_cells) {
          area_of[static_cast<std::size_t>(i)] = -1;
          continue;
        }
        area_of[static_cast<std::size_t>(i)] = static_cast<int>(areas.size());
        areas.push_back({{}, pairs});
        areas.back().cells.reserve(static_cast<std::size_t>(size));
      }
      if (areas.size() == first) return;
      for (int i = 0; i < count; ++i) {
        if (!member(i)) continue;
        const int area = area_of[static_cast<std::size_t>(root(i))];
        if (area >= static_cast<int>(first))
          areas[static_cast<std::size_t>(area)].cells.push_back(i);
      }
    };
    std::fill(in.begin(), in.end(), 1);
    collect(false, std::max(2, options.min_region_cells),
            [&](int a, int b) { return same_tile(a, b); });
    if (options.two_row == TwoRowRecords::kWherePatterned) {
      // Units whose tiles differ, and at least two of them: one unit is cheaper as pattern
      // cells.
      int units = 0;
      for (int i = 0; i < count; ++i) {
        in[static_cast<std::size_t>(i)] =
            i / kCellColumns + 1 < rows && !same_tile(i, i + kCellColumns);
        units += in[static_cast<std::size_t>(i)];
      }
      if (units >= 2)
        collect(true, std::max(4, options.min_region_cells), [&](int a, int b) {
          return same_tile(a, b) && same_tile(a + kCellColumns, b + kCellColumns);
        });
    }
    return areas;
  }

  // The largest areas first; an area becomes a region when none of its cells is taken or
  // touches a region already chosen, since touching regions would be filled as one.
  void choose_regions() {
    if (!options.regions) return;
    std::vector<Area> areas = find_areas();
    std::stable_sort(areas.begin(), areas.end(), [](const Area& a, const Area& b) {
      const std::size_t sa = a.cells.size() * (a.pairs ? 2 : 1);
      const std::size_t sb = b.cells.size() * (b.pairs ? 2 : 1);
      return sa > sb;
    });
    // Cells of a chosen region and their neighbours: no other region may take them.
    std::vector<uint8_t> blocked(tiles.size(), 0);
    auto block = [&](int cell) {
      const int c = cell % kCellColumns;
      blocked[static_cast<std::size_t>(cell)] = 1;
      if (c > 0) blocked[static_cast<std::size_t>(cell - 1)] = 1;
      if (c + 1 < kCellColumns) blocked[static_cast<std::size_t>(cell + 1)] = 1;
      if (cell >= kCellColumns) blocked[static_cast<std::size_t>(cell - kCellColumns)] = 1;
      if (cell + kCellColumns < static_cast<int>(tiles.size()))
        blocked[static_cast<std::size_t>(cell + kCellColumns)] = 1;
    };
    for (const Area& area : areas) {
      bool free = true;
      for (int cell : area.cells) {
        free = !blocked[static_cast<std::size_t>(cell)] &&
               !(area.pairs && blocked[static_cast<std::size_t>(cell + kCellColumns)]);
        if (!free) break;
      }
      if (!free) continue;
      for (int cell : area.cells) {
        marks[static_cast<std::size_t>(cell)] = 1;
        block(cell);
        if (area.pairs) {
          marks[static_cast<std::size_t>(cell + kCellColumns)] = 1;
          pair_cell[static_cast<std::size_t>(cell)] = 1;
          block(cell + kCellColumns);
        }
      }
    }
  }

  // The first cache entry holding each tile.
  std::unordered_map<Tile, int> cache_entry;

  int cached_index(Tile t) const {
    const auto found = cache_entry.find(t & lanes);
    if (found == cache_entry.end() || found->second >= (1 << index_limit)) return -1;
    return found->second;
  }
  // A tile as the record gives it: an index when the cache has it, else new (and cached).
  int source_for(Tile t) {
    const int index = cached_index(t);
    if (index < 0 && cache.size() < kCacheSize) {
      cache_entry.try_emplace(t & lanes, static_cast<int>(cache.size()));
      cache.push_back(t & lanes);
    }
    return index;
  }

  // The map after sweep 1: 2 where a record's fill painted the cell.
  std::vector<uint8_t> painted;

  // Sweep 1 as the decoder runs it, on a copy of the map: a record for every seed, then the
  // fill.
  void sweep_one() {
    cache.assign(1, 0);
    cache_entry.clear();
    cache_entry.emplace(0, 0);
    records.clear();
    leftover_indices.clear();
    stats = {};
    std::vector<uint8_t> map = marks;
    auto value = [&](int c, int r) -> int { return inside(c, r) ? map[at(c, r)] : 0; };
    std::vector<std::pair<int, int>> stack;
    int seeds = 0;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < kCellColumns; ++c) {
        if (value(c, r) != 1) continue;
        if (!value(c - 1, r) && !value(c + 1, r) && !value(c, r - 1) && !value(c, r + 1))
          continue;  // isolated: left for sweep 2
        bool two = false;
        switch (options.two_row) {
          case TwoRowRecords::kNever:
            break;
          case TwoRowRecords::kWherePatterned:
            two = pair_cell[at(c, r)] != 0;
            break;
          case TwoRowRecords::kEveryOtherSeed:
            two = (seeds++ % 2 == 1) && value(c, r + 1) == 1;
            break;
        }
        Record record;
        record.two_row = two;
        record.upper = tiles[at(c, r)] & lanes;
        record.upper_index = source_for(record.upper);
        if (two) {
          record.lower = tiles[at(c, r + 1)] & lanes;
          record.lower_index = source_for(record.lower);
          ++stats.two_row_records;
        } else if (record.upper_index < 0) {
          ++stats.new_records;
        } else {
          ++stats.cached_records;
        }
        records.push_back(record);
        // The fill: units of 1 or 2 cells whose test is 1, along the row cell by cell and
        // up and down by the unit's height; a row's run of units is found whole, and of the
        // rows above and below only the first unit of every run waits on the stack.
        const int step = two ? 2 : 1;
        auto pending = [&](int uc, int ur) {
          const int v = map[at(uc, ur)];
          return ((step == 2 && ur + 1 < rows) ? (v & map[at(uc, ur + 1)]) : v) == 1;
        };
        auto push_runs = [&](int ur, int first, int last) {
          if (ur < 0 || ur >= rows) return;
          bool in_run = false;
          for (int uc = first; uc <= last; ++uc) {
            const bool now = pending(uc, ur);
            if (now && !in_run) stack.push_back({uc, ur});
            in_run = now;
          }
        };
        stack.clear();
        if (pending(c, r)) stack.push_back({c, r});
        while (!stack.empty()) {
          const auto [uc, ur] = stack.back();
          stack.pop_back();
          if (!pending(uc, ur)) continue;
          int left = uc, right = uc;
          while (left > 0 && pending(left - 1, ur)) --left;
          while (right < kCellColumns - 1 && pending(right + 1, ur)) ++right;
          for (int x = left; x <= right; ++x) {
            map[at(x, ur)] = 2;
            if (step == 2 && ur + 1 < rows) map[at(x, ur + 1)] = 2;
          }
          push_runs(ur - step, left, right);
          push_runs(ur + step, left, right);
        }
      }
    }
    painted = std::move(map);
  }

  // Sweep 2: one index for every region cell still unpainted. False when such a cell's tile is
  // not in the cache.
  bool sweep_two() {
    leftover_indices.clear();
    stats.leftovers = 0;
    for (std::size_t cell = 0; cell < tiles.size(); ++cell) {
      if (!marks[cell] || painted[cell] == 2) continue;
      const int index = cached_index(tiles[cell]);
      if (index < 0) return false;
      leftover_indices.push_back(index);
      ++stats.leftovers;
    }
    return true;
  }

  // Isolated cells whose tile the cache holds after sweep 1 cost one index each. They touch
  // no other marked cell, so they change nothing in sweep 1.
  void choose_leftovers() {
    if (!options.regions || !options.leftovers) return;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < kCellColumns; ++c)
        if (!marks[at(c, r)] && !has_marked_neighbour(c, r) && cached_index(tiles[at(c, r)]) >= 0)
          marks[at(c, r)] = 1;
  }

  // ---- Pattern symbols ----

  // The pattern layer goes down the columns one after the other, so what it looks at is kept
  // column after column: each cell's nibbles, and the nearest marked cell in each direction
  // (its column for left and right, its row for up and down; -1: none).
  std::size_t down_columns(int c, int r) const {
    return static_cast<std::size_t>(c) * static_cast<std::size_t>(rows) +
           static_cast<std::size_t>(r);
  }
  std::vector<Nibbles> column_nibbles[2];
  std::vector<int16_t> nearest[4];

  void find_nearest() {
    for (auto& n : nearest) n.assign(tiles.size(), -1);
    for (int sub = 0; sub < 2; ++sub) {
      column_nibbles[sub].resize(tiles.size());
      for (int c = 0; c < kCellColumns; ++c)
        for (int r = 0; r < rows; ++r)
          column_nibbles[sub][down_columns(c, r)] = nibbles[sub][at(c, r)];
    }
    for (int r = 0; r < rows; ++r) {
      int last = -1;
      for (int c = 0; c < kCellColumns; ++c) {
        nearest[kLeft][down_columns(c, r)] = static_cast<int16_t>(last);
        if (marks[at(c, r)]) last = c;
      }
      last = -1;
      for (int c = kCellColumns - 1; c >= 0; --c) {
        nearest[kRight][down_columns(c, r)] = static_cast<int16_t>(last);
        if (marks[at(c, r)]) last = c;
      }
    }
    for (int c = 0; c < kCellColumns; ++c) {
      int last = -1;
      for (int r = 0; r < rows; ++r) {
        nearest[kUp][down_columns(c, r)] = static_cast<int16_t>(last);
        if (marks[at(c, r)]) last = r;
      }
      last = -1;
      for (int r = rows - 1; r >= 0; --r) {
        nearest[kDown][down_columns(c, r)] = static_cast<int16_t>(last);
        if (marks[at(c, r)]) last = r;
      }
    }
  }

  // The position of each family in the options' list, -1 when it is not allowed.
  std::array<int, 8> rank{};

  bool allowed(SymbolKind kind) const { return rank[static_cast<std::size_t>(kind)] >= 0; }

  // Every symbol of the families other than split and raw that gives `want`.
  void candidates(int c, int r, int sub, Nibbles want, Candidates& out) const {
    const std::size_t cell = down_columns(c, r);
    const Nibbles* column = column_nibbles[sub].data();
    if (allowed(SymbolKind::kSolid)) {
      // Every plane's nibble 0 or 15: the colour has the bits of the planes at 15.
      const uint32_t bits = (want >> 3) & kEveryPlane;
      if (want == bits * 0x0F)
        out.push_back({solid_symbol(static_cast<int>(((bits * 0x01020408u) >> 24) & 0x0F)),
                       SymbolKind::kSolid});
    }
    Nibbles near[4];
    bool have[4];
    for (int d = 0; d < 4; ++d) {
      const int found = nearest[d][cell];
      have[d] = found >= 0;
      near[d] = !have[d]                      ? 0
                : (d == kLeft || d == kRight) ? column[down_columns(found, r)]
                                              : column[down_columns(c, found)];
    }
    if (allowed(SymbolKind::kRegion))
      for (int d = 0; d < 4; ++d)
        if (have[d] && near[d] == want) out.push_back({kRegionSymbols[d], SymbolKind::kRegion});
    if (allowed(SymbolKind::kAbove) && r >= 1 && column[cell - 1] == want)
      out.push_back({listed_symbol(kAboveIndex), SymbolKind::kAbove});
    if (allowed(SymbolKind::kCopyLeft) && c >= 1) {
      const Nibbles* left = column + down_columns(c - 1, 0);
      for (int o = 0; o < 7; ++o) {
        const int y = r + kCopyLeftOffsets[o];
        if (y >= 0 && y < rows && left[y] == want)
          out.push_back({listed_symbol(kCopyLeftIndex + o), SymbolKind::kCopyLeft});
      }
    }
    // Blends and recolours cost more than a copy of the whole nibble from somewhere near;
    // where one is found they are not looked for.
    if (out.count > 0 && !options.first_fit && options.random_symbols == 0) return;
    if (allowed(SymbolKind::kBlend)) {
      // Every blend takes the leftmost pixel from its first source and the rightmost from its
      // second, which rules out most pairs at once.
      bool left_pixel[4], right_pixel[4];
      for (int d = 0; d < 4; ++d) {
        left_pixel[d] = have[d] && ((near[d] ^ want) & 0x08080808u) == 0;
        right_pixel[d] = have[d] && ((near[d] ^ want) & kEveryPlane) == 0;
      }
      for (int g = 0; g < 7; ++g) {
        const int first = kBlendSources[g].first, second = kBlendSources[g].second;
        if (!left_pixel[first] || !right_pixel[second]) continue;
        for (int m = 0; m < 4; ++m) {
          const Nibbles n = (near[first] & kBlendMasks[m][0] * kEveryPlane) |
                            (near[second] & kBlendMasks[m][1] * kEveryPlane);
          if (n == want)
            out.push_back({listed_symbol(kBlendIndex + 4 * g + m), SymbolKind::kBlend});
        }
      }
    }
    if (allowed(SymbolKind::kRecolour)) {
      for (int d = 0; d < 4; ++d) {
        if (!have[d]) continue;
        uint32_t differ = near[d] ^ want;
        differ |= differ >> 16;
        differ = (differ | differ >> 8) & 0x0F;
        if (differ == 0 || differ == 0x0F) continue;
        const int first = 3 - (std::bit_width(differ) - 1);
        const int colour = pixel_colour(want, first);
        const uint32_t changed = differ * kEveryPlane;
        if ((want & changed) != (solid_nibbles(colour) & changed & lanes)) continue;
        out.push_back({static_cast<uint16_t>(differ | (colour & 7) << kRecolourColourShift |
                                             d << kRecolourDirectionShift |
                                             (colour >> 3) << kRecolourHighColourShift),
                       SymbolKind::kRecolour});
      }
    }
  }

  struct Nibble {
    Nibbles want;
    uint32_t first, count;  // its candidates in the shared list
    uint16_t colours;       // pixel i's colour in bits 15 - 4 i to 12 - 4 i
    // The pair a split after this nibble takes: its first change of colour from the left, or
    // -1 when it has one colour and the saved pair stands.
    int8_t change_first, change_second;
  };
  std::vector<Nibble> sequence;  // every pattern nibble in decoding order
  std::vector<Candidate> shared;

  // A raw symbol's nibbles are its nibble's `want`.
  using Choice = Candidate;

  void list_nibbles() {
    sequence.clear();
    shared.clear();
    sequence.reserve(tiles.size() * 2);
    shared.reserve(tiles.size() * 8);
    for (int c = 0; c < kCellColumns; ++c)
      for (int r = 0; r < rows; ++r) {
        if (marks[at(c, r)]) continue;
        ++stats.pattern_cells;
        for (int sub = 0; sub < 2; ++sub) {
          const uint32_t first = static_cast<uint32_t>(shared.size());
          const Nibbles want = column_nibbles[sub][down_columns(c, r)];
          Candidates found;
          candidates(c, r, sub, want, found);
          shared.insert(shared.end(), found.items.begin(), found.items.begin() + found.count);
          Nibble nibble{want, first, static_cast<uint32_t>(shared.size()) - first, 0, -1, -1};
          const Nibbles present = want & lanes;
          for (int p = 0; p < 4; ++p)
            nibble.colours |=
                static_cast<uint16_t>(kSpreadBits[(present >> (kPlaneByteBits * p)) & 0x0F] << p);
          for (int i = 1; i < 4 && nibble.change_first < 0; ++i) {
            const int left = (nibble.colours >> (16 - 4 * i)) & 0x0F;
            const int right = (nibble.colours >> (12 - 4 * i)) & 0x0F;
            if (left != right) {
              nibble.change_first = static_cast<int8_t>(left);
              nibble.change_second = static_cast<int8_t>(right);
            }
          }
          sequence.push_back(nibble);
        }
      }
  }

  // One pass over the nibbles with the given cost of every symbol (in bits, raw bits
  // included for the raw symbol); the split state follows the choices.
  // The split symbols that give the nibble after the pair (x, y): the pixels of colour y
  // make the mask, and every other pixel must have colour x.
  template <typename Consider>
  void splits(const Nibble& nibble, int x, int y, Consider consider) const {
    int mask = 0;
    for (int i = 0; i < 4; ++i) {
      const int colour = (nibble.colours >> (12 - 4 * i)) & 0x0F;
      if (colour == y) {
        mask |= 8 >> i;
      } else if (colour != x) {
        return;
      }
    }
    if (x == y) {
      for (int m = 1; m <= 14; ++m)
        consider(listed_symbol(kSplitIndex + m - 1), SymbolKind::kSplit);
    } else if (mask != 0 && mask != 0x0F) {
      consider(listed_symbol(kSplitIndex + mask - 1), SymbolKind::kSplit);
    }
  }

  // One pass over the nibbles, the cheapest symbol for each at the given cost of every
  // symbol (in bits, raw bits included for the raw symbol), or with first_fit the first
  // family in the options' order; the split's saved pair follows the choices.
  std::vector<Choice> choices;  // one per nibble of `sequence`

  // A symbol's cost in sixteenths of a bit.
  using Cost = uint32_t;
  static constexpr Cost kCostUnit = 16;

  void choose(const std::vector<Cost>& cost) {
    if (options.random_symbols != 0) {
      choose_at_random();
    } else if (options.first_fit) {
      choose_as<true>(cost);
    } else {
      choose_as<false>(cost);
    }
  }
  template <bool kFirstFit>
  void choose_as(const std::vector<Cost>& cost) {
    choices.clear();
    choices.reserve(sequence.size());
    std::pair<int, int> pair = {0, 1};
    const bool split = allowed(SymbolKind::kSplit);
    const Nibble* previous = nullptr;
    for (const Nibble& nibble : sequence) {
      Choice best(kRawSymbol, SymbolKind::kRaw);
      Cost best_cost = cost[kRawSymbol];
      int best_rank = rank[static_cast<std::size_t>(SymbolKind::kRaw)];
      auto consider = [&](uint16_t symbol, SymbolKind kind) {
        if constexpr (kFirstFit) {
          const int kind_rank = rank[static_cast<std::size_t>(kind)];
          if (kind_rank < best_rank) {
            best_rank = kind_rank;
            best = Choice(symbol, kind);
          }
        } else if (cost[symbol] < best_cost) {
          best_cost = cost[symbol];
          best = Choice(symbol, kind);
        }
      };
      const Candidate* list = shared.data() + nibble.first;
      for (uint32_t i = 0; i < nibble.count; ++i) consider(list[i].symbol, list[i].kind());
      std::pair<int, int> split_pair = pair;
      if (previous != nullptr && previous->change_first >= 0)
        split_pair = {previous->change_first, previous->change_second};
      if (split) splits(nibble, split_pair.first, split_pair.second, consider);
      if (best.kind() == SymbolKind::kSplit) pair = split_pair;
      choices.push_back(best);
      previous = &nibble;
    }
  }

  void choose_at_random() {
    choices.clear();
    choices.reserve(sequence.size());
    std::mt19937 random(options.random_symbols);
    std::pair<int, int> pair = {0, 1};
    const bool split = allowed(SymbolKind::kSplit);
    const Nibble* previous = nullptr;
    std::vector<std::pair<Choice, std::pair<int, int>>> fitting;
    for (const Nibble& nibble : sequence) {
      fitting.clear();
      fitting.push_back({Choice(kRawSymbol, SymbolKind::kRaw), pair});
      std::pair<int, int> split_pair = pair;
      if (previous != nullptr && previous->change_first >= 0)
        split_pair = {previous->change_first, previous->change_second};
      auto consider = [&](uint16_t symbol, SymbolKind kind) {
        fitting.push_back({Choice(symbol, kind), kind == SymbolKind::kSplit ? split_pair : pair});
      };
      const Candidate* list = shared.data() + nibble.first;
      for (uint32_t i = 0; i < nibble.count; ++i) consider(list[i].symbol, list[i].kind());
      if (split) splits(nibble, split_pair.first, split_pair.second, consider);
      const auto& picked = fitting[random() % fitting.size()];
      pair = picked.second;
      choices.push_back(picked.first);
      previous = &nibble;
    }
  }

  std::vector<uint64_t> count_symbols() const {
    std::vector<uint64_t> counts(kCodeTableSize, 0);
    for (const Choice& choice : choices) ++counts[choice.symbol];
    return counts;
  }

  void choose_symbols() {
    list_nibbles();
    const Cost raw_bits = static_cast<Cost>(kRawNibbleBits * planes * kCostUnit);
    std::vector<Cost> cost(kCodeTableSize, 0);
    // A first guess from the kinds alone, then the lengths that choice gives, with each
    // symbol's entry in the code list shared out over its uses (a second round gains less
    // than 0.2 % on the test card).
    for (int s = 0; s < static_cast<int>(kCodeTableSize); ++s) {
      const int low = s & 0x0F;
      cost[s] = ((low == 0 || low == 0x0F) ? 5 : 8) * kCostUnit;
    }
    for (int k = 0; k < 16; ++k) cost[solid_symbol(k)] = 3 * kCostUnit;
    for (uint16_t s : kRegionSymbols) cost[s] = 4 * kCostUnit;
    cost[listed_symbol(kAboveIndex)] = 3 * kCostUnit;
    cost[listed_symbol(kCopyLeftIndex)] = 3 * kCostUnit;
    cost[kRawSymbol] = 5 * kCostUnit + raw_bits;
    choose(cost);
    if (options.first_fit || options.random_symbols != 0) return;
    const std::vector<uint64_t> counts = count_symbols();
    const std::vector<int> lengths = code_lengths(counts, kMaxCodeLength);
    const uint64_t entry_bits = static_cast<uint64_t>(symbol_width + kLengthBits);
    for (std::size_t s = 0; s < kCodeTableSize; ++s) {
      const uint64_t length = static_cast<uint64_t>(lengths[s]);
      cost[s] = static_cast<Cost>(counts[s] > 0 ? length * kCostUnit +
                                                      (entry_bits + length) * kCostUnit / counts[s]
                                                : (entry_bits + 2 * kMaxCodeLength) * kCostUnit);
    }
    cost[kRawSymbol] += raw_bits;
    choose(cost);
  }

  // ---- Writing ----

  void write_tile_bytes(BitWriter& w, Tile t) const {
    for (int p = 0; p < planes; ++p) w.put((t >> (kPlaneByteBits * p)) & 0xFF, kTileByteBits);
  }
  void write_source(BitWriter& w, int index, Tile t, int width) const {
    if (index < 0) {
      w.put(1, 1);
      write_tile_bytes(w, t);
    } else {
      w.put(0, 1);
      w.put(static_cast<uint32_t>(index), width);
    }
  }

  std::string encode(std::vector<uint8_t>& out) {
    if (options.index_width > 0) index_limit = options.index_width;
    choose_regions();
    sweep_one();
    choose_leftovers();
    if (!sweep_two()) return "the regions chosen leave a cell whose tile is not cached";
    find_nearest();
    choose_symbols();

    int index_width = options.index_width;
    if (index_width == 0) {
      int largest = 0;
      for (const Record& record : records)
        largest = std::max({largest, record.upper_index, record.two_row ? record.lower_index : 0});
      for (int index : leftover_indices) largest = std::max(largest, index);
      index_width = std::max(1, static_cast<int>(std::bit_width(static_cast<unsigned>(largest))));
    }

    BitWriter w;
    w.put(header, kHeaderBits);
    if (header & kHeaderPalette)
      for (const auto& entry : picture.palette)
        for (uint8_t byte : entry) w.put(byte >> kLevelShift, kPaletteFieldBits);
    w.put(static_cast<uint32_t>(index_width - 1), kIndexWidthBits);

    // The cell map, packed, each row but the last XORed with the row below, as nibbles.
    std::vector<uint8_t> packed(static_cast<std::size_t>(rows) * kMapRowBytes, 0);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < kCellColumns; ++c)
        if (marks[at(c, r)])
          packed[static_cast<std::size_t>(r) * kMapRowBytes + c / 8] |=
              static_cast<uint8_t>(0x80 >> (c % 8));
    std::vector<uint8_t> sent;
    sent.reserve(packed.size() * 2);
    for (int r = 0; r < rows; ++r)
      for (int b = 0; b < kMapRowBytes; ++b) {
        const std::size_t i = static_cast<std::size_t>(r) * kMapRowBytes + b;
        const uint8_t byte = r + 1 < rows ? packed[i] ^ packed[i + kMapRowBytes] : packed[i];
        sent.push_back(byte >> 4);
        sent.push_back(byte & 0x0F);
      }
    std::vector<uint64_t> mask_counts(kMaskSymbols, 0);
    for (uint8_t v : sent) ++mask_counts[v];
    const std::vector<PrefixCode> mask = canonical_codes(code_lengths(mask_counts, kMaxCodeLength));
    for (const PrefixCode& code : mask) w.put(code.length, kLengthBits);
    for (const PrefixCode& code : mask) w.put(code.code, code.length);
    for (uint8_t v : sent) w.put(mask[v].code, mask[v].length);

    for (const Record& record : records) {
      if (record.two_row) {
        w.put(kTwoRowRecord, 2);
        write_source(w, record.upper_index, record.upper, index_width);
        write_source(w, record.lower_index, record.lower, index_width);
      } else if (record.upper_index < 0) {
        w.put(kNewRecord, 2);
        write_tile_bytes(w, record.upper);
      } else {
        w.put(kCachedRecord, 1);
        w.put(static_cast<uint32_t>(record.upper_index), index_width);
      }
    }
    for (int index : leftover_indices) w.put(static_cast<uint32_t>(index), index_width);

    // The pattern code. The raw symbol, which is 0, can only stand first in the list; a list
    // always has one entry.
    const std::vector<uint64_t> counts = count_symbols();
    const std::vector<PrefixCode> codes = canonical_codes(code_lengths(counts, kMaxCodeLength));
    struct Entry {
      uint16_t value;
      PrefixCode code;
    };
    std::vector<Entry> list;
    for (std::size_t s = 0; s < kCodeTableSize; ++s)
      if (codes[s].length > 0) list.push_back({static_cast<uint16_t>(s), codes[s]});
    if (list.empty()) list.push_back({kRawSymbol, {0, 1}});
    const auto rest = list.begin() + (list.front().value == kRawSymbol ? 1 : 0);
    std::stable_sort(rest, list.end(), [&](const Entry& a, const Entry& b) {
      return options.longest_codes_first ? a.code.length > b.code.length
                                         : a.code.length < b.code.length;
    });
    for (const Entry& entry : list) {
      w.put(entry.value, symbol_width);
      w.put(entry.code.length, kLengthBits);
      w.put(entry.code.code, entry.code.length);
    }
    w.put(0, symbol_width);
    std::array<int, 8> kinds{};
    for (std::size_t i = 0; i < choices.size(); ++i) {
      const Choice& choice = choices[i];
      w.put(codes[choice.symbol].code, codes[choice.symbol].length);
      ++kinds[choice.family];
      if (choice.kind() == SymbolKind::kRaw)
        for (int p = 0; p < planes; ++p)
          w.put((sequence[i].want >> (kPlaneByteBits * p)) & 0x0F, kRawNibbleBits);
    }
    for (std::size_t k = 0; k < kinds.size(); ++k)
      if (kinds[k] > 0) stats.symbols[static_cast<SymbolKind>(k)] = kinds[k];
    stats.header = header;
    out = w.bytes();
    return "";
  }
};

// True when every entry a pixel uses is the built-in palette's: the decoder then shows the
// picture the same without a palette in the file. Entries no pixel uses (in the 8-colour mode,
// every entry past 7) do not count.
bool equals_built_in(const SourcePicture& picture, const std::array<bool, kPaletteEntries>& used,
                     const LevelPalette& built_in) {
  for (std::size_t i = 0; i < kPaletteEntries; ++i)
    for (int c = 0; c < 3; ++c)
      if (used[i] && picture.palette[i][c] != built_in[i][c] << kLevelShift) return false;
  return true;
}

}  // namespace

std::string check_fit(const SourcePicture& picture) {
  if (picture.width != kWidth || (picture.height != 400 && picture.height != 200))
    return "a VHP picture is 640 x 400 or 640 x 200, not " + std::to_string(picture.width) + " x " +
           std::to_string(picture.height) +
           "; crop or scale it to one of these sizes (a 640 x 400 picture whose rows come in "
           "identical pairs can be halved to 640 x 200)";
  const std::size_t pixels = static_cast<std::size_t>(picture.width) * picture.height;
  uint8_t bits = 0;  // every index below 16 when none has a higher bit
  for (std::size_t i = 0; i < pixels; ++i) bits |= picture.indices[i];
  if (bits >= kPaletteEntries)
    return "a VHP picture has at most 16 colours; reduce the picture to 16 colours";
  for (const auto& entry : picture.palette)
    for (uint8_t byte : entry)
      if (byte & ((1 << kLevelShift) - 1))
        return "a VHP palette holds 4-bit levels (0, 16, ... 240 in a palette byte); round "
               "the colours to 4-bit levels";
  return "";
}

std::string encode(const SourcePicture& picture, std::vector<uint8_t>& out) {
  return encode(picture, EncodeOptions{}, out);
}

std::string encode(const SourcePicture& picture, const EncodeOptions& options,
                   std::vector<uint8_t>& out, EncodeStats* stats) {
  if (std::string problem = check_fit(picture); !problem.empty()) return problem;
  uint8_t header;
  if (options.header >= 0) {
    header = static_cast<uint8_t>(options.header);
    if (picture.height != ((header & kHeaderFullHeight) ? 400 : 200))
      return "the picture's height does not match the header";
    if (!(header & kHeaderFourPlanes)) {
      const std::size_t pixels = static_cast<std::size_t>(picture.width) * picture.height;
      for (std::size_t i = 0; i < pixels; ++i)
        if (picture.indices[i] >= 8) return "an 8-colour header for a picture of 16 colours";
    }
  } else {
    // Three planes whenever the colours allow, and no palette where the built-in one is it.
    const std::size_t pixels = static_cast<std::size_t>(picture.width) * picture.height;
    std::array<bool, kPaletteEntries> used{};
    for (std::size_t i = 0; i < pixels; ++i) used[picture.indices[i]] = true;
    const bool sixteen = std::find(used.begin() + 8, used.end(), true) != used.end();
    header = picture.height == 400 ? kHeaderFullHeight : 0;
    if (sixteen) header |= kHeaderFourPlanes;
    if (!equals_built_in(picture, used, sixteen ? kPalette16 : kPalette8)) header |= kHeaderPalette;
  }
  Encoder encoder(picture, options, header);
  std::string problem = encoder.encode(out);
  if (stats != nullptr) *stats = encoder.stats;
  return problem;
}

}  // namespace vhp

#include "tests/support/vhp_encoder.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <queue>
#include <random>
#include <stdexcept>

namespace vhp_test {

void BitWriter::put(uint32_t value, int bits) {
  for (int i = bits - 1; i >= 0; --i) {
    if (used_ == 8) {
      bytes_.push_back(0);
      used_ = 0;
    }
    if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> used_);
    ++used_;
  }
}

std::vector<int> code_lengths(const std::vector<uint64_t>& counts, int max_length) {
  std::vector<int> lengths(counts.size(), 0);
  std::vector<std::size_t> used;
  for (std::size_t i = 0; i < counts.size(); ++i)
    if (counts[i] > 0) used.push_back(i);
  if (used.empty()) return lengths;
  if (used.size() == 1) {
    lengths[used[0]] = 1;
    return lengths;
  }
  // Plain Huffman over (weight, node); leaves are the used symbols.
  struct Node {
    uint64_t weight;
    int left, right;  // -1 for leaves
    std::size_t symbol;
  };
  std::vector<Node> nodes;
  using Item = std::pair<uint64_t, int>;
  std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
  for (std::size_t s : used) {
    nodes.push_back({counts[s], -1, -1, s});
    queue.push({counts[s], static_cast<int>(nodes.size() - 1)});
  }
  while (queue.size() > 1) {
    const auto [wa, a] = queue.top();
    queue.pop();
    const auto [wb, b] = queue.top();
    queue.pop();
    nodes.push_back({wa + wb, a, b, 0});
    queue.push({wa + wb, static_cast<int>(nodes.size() - 1)});
  }
  int deepest = 0;
  std::vector<std::pair<int, int>> stack = {{queue.top().second, 0}};
  while (!stack.empty()) {
    const auto [n, depth] = stack.back();
    stack.pop_back();
    if (nodes[n].left < 0) {
      lengths[nodes[n].symbol] = depth;
      deepest = std::max(deepest, depth);
    } else {
      stack.push_back({nodes[n].left, depth + 1});
      stack.push_back({nodes[n].right, depth + 1});
    }
  }
  if (deepest > max_length) {
    int fixed = 1;
    while ((std::size_t{1} << fixed) < used.size()) ++fixed;
    for (std::size_t s : used) lengths[s] = fixed;
  }
  return lengths;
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

// ---- VhpWriter ---------------------------------------------------------------------------

VhpWriter::VhpWriter(uint8_t header) : header_(header) { out_.put(header, 8); }

void VhpWriter::palette(const Palette& palette) {
  std::array<uint8_t, 48> fields{};
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 3; ++c) fields[3 * i + c] = palette[i][c] >> 4;
  palette_fields(fields);
}

void VhpWriter::palette_fields(const std::array<uint8_t, 48>& fields) {
  for (uint8_t field : fields) out_.put(field, 8);
}

void VhpWriter::set_index_width(int width) {
  index_width_ = width;
  out_.put(static_cast<uint32_t>(width - 1), 3);
}

void VhpWriter::mask_code(const std::array<int, 16>& lengths,
                          const std::array<uint16_t, 16>& codes) {
  for (int v = 0; v < 16; ++v) out_.put(static_cast<uint32_t>(lengths[v]), 4);
  for (int v = 0; v < 16; ++v) {
    out_.put(codes[v], lengths[v]);
    mask_[v] = {codes[v], static_cast<uint16_t>(lengths[v])};
  }
}

void VhpWriter::fixed_mask_code() {
  std::array<int, 16> lengths;
  std::array<uint16_t, 16> codes;
  for (int v = 0; v < 16; ++v) {
    lengths[v] = 4;
    codes[v] = static_cast<uint16_t>(v);
  }
  mask_code(lengths, codes);
}

void VhpWriter::mask_symbol(int value) {
  const PrefixCode& code = mask_.at(static_cast<std::size_t>(value));
  if (code.length == 0) throw std::logic_error("mask value without a code");
  out_.put(code.code, code.length);
}

void VhpWriter::cell_map_rows(const std::vector<std::array<uint8_t, 20>>& rows_as_sent) {
  for (const auto& row : rows_as_sent) {
    for (uint8_t byte : row) {
      mask_symbol(byte >> 4);
      mask_symbol(byte & 0x0F);
    }
  }
}

void VhpWriter::cell_map(const std::vector<uint8_t>& marks) {
  const int rows = cell_rows();
  std::vector<std::array<uint8_t, 20>> packed(static_cast<std::size_t>(rows));
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < 160; ++c)
      if (marks.at(static_cast<std::size_t>(r) * 160 + c)) packed[r][c / 8] |= 0x80 >> (c % 8);
  std::vector<std::array<uint8_t, 20>> sent = packed;
  for (int r = 0; r + 1 < rows; ++r)
    for (int b = 0; b < 20; ++b) sent[r][b] = packed[r][b] ^ packed[r + 1][b];
  cell_map_rows(sent);
}

void VhpWriter::tile_bytes(const Tile4& tile) {
  for (int p = 0; p < (four_planes() ? 4 : 3); ++p) out_.put(tile[p], 8);
}

void VhpWriter::tile_source(const TileSource& source) {
  if (source.is_new) {
    out_.put(1, 1);
    tile_bytes(source.tile);
  } else {
    out_.put(0, 1);
    out_.put(static_cast<uint32_t>(source.index), index_width_);
  }
}

void VhpWriter::cached_record(int index) {
  out_.put(0, 1);
  out_.put(static_cast<uint32_t>(index), index_width_);
}

void VhpWriter::new_record(const Tile4& tile) {
  out_.put(0b10, 2);
  tile_bytes(tile);
}

void VhpWriter::two_row_record(const TileSource& upper, const TileSource& lower) {
  out_.put(0b11, 2);
  tile_source(upper);
  tile_source(lower);
}

void VhpWriter::leftover_index(int index) { out_.put(static_cast<uint32_t>(index), index_width_); }

void VhpWriter::pattern_code(const std::vector<PatternEntry>& list) {
  for (const PatternEntry& entry : list) {
    out_.put(entry.value, symbol_width());
    out_.put(entry.length, 4);
    out_.put(entry.code, entry.length);
    pattern_.emplace(entry.value, PrefixCode{entry.code, entry.length});
  }
  out_.put(0, symbol_width());
}

void VhpWriter::fixed_pattern_code(const std::vector<uint16_t>& symbols) {
  int length = 1;
  while ((std::size_t{1} << length) < symbols.size()) ++length;
  std::vector<PatternEntry> list;
  for (std::size_t i = 0; i < symbols.size(); ++i)
    list.push_back({symbols[i], static_cast<uint16_t>(length), static_cast<uint16_t>(i)});
  pattern_code(list);
}

void VhpWriter::symbol(uint16_t value) {
  const PrefixCode& code = pattern_.at(value);
  out_.put(code.code, code.length);
}

void VhpWriter::raw_nibble(const Nibbles4& nibbles) {
  for (int p = 0; p < (four_planes() ? 4 : 3); ++p) out_.put(nibbles[p], 4);
}

// ---- The whole-picture encoder -----------------------------------------------------------

Palette vhp_builtin_palette(bool sixteen_colours) {
  static constexpr uint8_t k16[16][3] = {{0, 0, 0},    {0, 0, 12},  {12, 0, 0},  {12, 0, 12},
                                         {0, 12, 0},   {0, 12, 12}, {12, 12, 0}, {8, 8, 8},
                                         {12, 12, 12}, {0, 0, 15},  {15, 0, 0},  {15, 0, 15},
                                         {0, 15, 0},   {0, 15, 15}, {15, 15, 0}, {15, 15, 15}};
  Palette palette{};
  for (int i = 0; i < 16; ++i) {
    for (int c = 0; c < 3; ++c) {
      // The 8-colour palette: full levels, entries 8 to 15 repeat 0 to 7.
      const int j = i % 8;
      const uint8_t eight = static_cast<uint8_t>((((j >> (c == 0   ? 1
                                                          : c == 1 ? 2
                                                                   : 0)) &
                                                   1)
                                                      ? 15
                                                      : 0));
      palette[i][c] = static_cast<uint8_t>((sixteen_colours ? k16[i][c] : eight) << 4);
    }
  }
  return palette;
}

namespace {

constexpr int kCols = 160;

// Listed symbols run 0x000, 0x00F, 0x010, 0x01F, ...: entry i of the decoder's table.
uint16_t listed(int index) {
  return static_cast<uint16_t>((index / 2) * 16 + (index % 2 ? 15 : 0));
}

struct Encoder {
  const IndexedPicture& picture;
  const VhpOptions& options;
  int rows;    // cell rows
  int planes;  // 3 or 4
  int symbol_width;
  std::vector<Tile4> tiles;    // intended tile of every cell
  std::vector<uint8_t> marks;  // the cell map as sent (0 or 1)
  std::vector<uint8_t> map;    // the decoder's map while the regions are simulated
  std::vector<Tile4> cache = {Tile4{}};
  VhpStats stats;

  Encoder(const IndexedPicture& p, const VhpOptions& o)
      : picture(p),
        options(o),
        rows((o.header & kFullHeight) ? 200 : 100),
        planes((o.header & kFourPlanes) ? 4 : 3),
        symbol_width(planes == 4 ? 10 : 9) {
    if (p.width != 640 || p.height != 2 * rows) throw std::invalid_argument("picture size");
    tiles.resize(static_cast<std::size_t>(rows) * kCols);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < kCols; ++c) {
        const Nibbles4 up = nibbles(c, r, 0), low = nibbles(c, r, 1);
        for (int k = 0; k < 4; ++k) tile(c, r)[k] = static_cast<uint8_t>(up[k] << 4 | low[k]);
      }
    marks.assign(tiles.size(), 0);
  }

  Tile4& tile(int c, int r) { return tiles[static_cast<std::size_t>(r) * kCols + c]; }
  uint8_t& mark(int c, int r) { return marks[static_cast<std::size_t>(r) * kCols + c]; }
  uint8_t at_map(int c, int r) const {
    if (c < 0 || c >= kCols || r < 0 || r >= rows) return 0;
    return map[static_cast<std::size_t>(r) * kCols + c];
  }
  bool marked(int c, int r) const {
    return c >= 0 && c < kCols && r >= 0 && r < rows &&
           marks[static_cast<std::size_t>(r) * kCols + c];
  }

  // The intended plane nibbles of one sub-row of a cell (plane 3 zero with three planes).
  Nibbles4 nibbles(int c, int r, int sub) const {
    Nibbles4 n{};
    for (int i = 0; i < 4; ++i) {
      const uint8_t colour = picture.at(4 * c + i, 2 * r + sub);
      for (int k = 0; k < planes; ++k)
        if ((colour >> k) & 1) n[k] |= static_cast<uint8_t>(8 >> i);
    }
    return n;
  }
  uint16_t colour_of(const Nibbles4& n, int i) const {
    uint16_t colour = 0;
    for (int k = 0; k < planes; ++k) colour |= ((n[k] >> (3 - i)) & 1) << k;
    return colour;
  }
  bool same_tile(const Tile4& a, const Tile4& b) const {
    return std::equal(a.begin(), a.begin() + planes, b.begin());
  }

  // Groups of 4-connected cells with equal tiles; a group becomes a region when it is big
  // enough and touches no region chosen before it.
  void choose_regions() {
    if (!options.regions) return;
    std::vector<int> group(tiles.size(), -1);
    int next = 0;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < kCols; ++c) {
        if (group[static_cast<std::size_t>(r) * kCols + c] >= 0) continue;
        std::vector<std::pair<int, int>> cells, todo = {{c, r}};
        group[static_cast<std::size_t>(r) * kCols + c] = next;
        while (!todo.empty()) {
          const auto [x, y] = todo.back();
          todo.pop_back();
          cells.push_back({x, y});
          const int dx[] = {-1, 1, 0, 0}, dy[] = {0, 0, -1, 1};
          for (int k = 0; k < 4; ++k) {
            const int nx = x + dx[k], ny = y + dy[k];
            if (nx < 0 || nx >= kCols || ny < 0 || ny >= rows) continue;
            int& g = group[static_cast<std::size_t>(ny) * kCols + nx];
            if (g < 0 && same_tile(tile(nx, ny), tile(c, r))) {
              g = next;
              todo.push_back({nx, ny});
            }
          }
        }
        ++next;
        if (static_cast<int>(cells.size()) < std::max(2, options.min_region_cells)) continue;
        bool touches = false;
        for (const auto& [x, y] : cells)
          touches = touches || marked(x - 1, y) || marked(x + 1, y) || marked(x, y - 1) ||
                    marked(x, y + 1);
        if (touches) continue;
        for (const auto& [x, y] : cells) mark(x, y) = 1;
      }
    }
  }

  int cached_index(const Tile4& t) const {
    for (std::size_t i = 0; i < cache.size(); ++i)
      if (same_tile(cache[i], t) && i < (std::size_t{1} << options.index_width))
        return static_cast<int>(i);
    return -1;
  }
  TileSource source_for(const Tile4& t) {
    const int index = cached_index(t);
    if (index >= 0) return cached(index);
    if (cache.size() < 256) cache.push_back(t);
    return fresh(t);
  }

  int unit_test(int c, int r, int unit) const {
    const int v = at_map(c, r);
    return (unit == 2 && r + 1 < rows) ? (v & at_map(c, r + 1)) : v;
  }
  // Breadth-first over units, as a second opinion on the decoder's fill.
  void simulate_fill(int c0, int r0, int unit) {
    std::deque<std::pair<int, int>> queue = {{c0, r0}};
    while (!queue.empty()) {
      const auto [c, r] = queue.front();
      queue.pop_front();
      if (c < 0 || c >= kCols || r < 0 || r >= rows || unit_test(c, r, unit) != 1) continue;
      map[static_cast<std::size_t>(r) * kCols + c] = 2;
      if (unit == 2 && r + 1 < rows) map[static_cast<std::size_t>(r + 1) * kCols + c] = 2;
      queue.push_back({c - 1, r});
      queue.push_back({c + 1, r});
      queue.push_back({c, r - unit});
      queue.push_back({c, r + unit});
    }
  }

  void write_regions(VhpWriter& w) {
    map = marks;
    int seeds = 0;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < kCols; ++c) {
        if (at_map(c, r) != 1) continue;
        if (!at_map(c - 1, r) && !at_map(c + 1, r) && !at_map(c, r - 1) && !at_map(c, r + 1))
          continue;
        const bool two = options.two_row && (seeds++ % 2 == 1) && at_map(c, r + 1) == 1;
        if (two) {
          const TileSource upper = source_for(tile(c, r));
          const TileSource lower = source_for(tile(c, r + 1));
          w.two_row_record(upper, lower);
          ++stats.two_row_records;
        } else {
          const TileSource source = source_for(tile(c, r));
          if (source.is_new) {
            w.new_record(source.tile);
            ++stats.new_records;
          } else {
            w.cached_record(source.index);
            ++stats.cached_records;
          }
        }
        simulate_fill(c, r, two ? 2 : 1);
      }
    }
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < kCols; ++c)
        if (at_map(c, r) == 1) {
          w.leftover_index(cached_index(tile(c, r)));
          ++stats.leftovers;
        }
  }

  // Isolated cells whose tile the final cache holds cost one index each. They touch no other
  // marked cell, so they change nothing in the first sweep.
  void choose_leftovers() {
    if (!options.regions || !options.leftovers) return;
    // The first sweep fixes the cache; run it on a scratch writer.
    VhpWriter scratch(options.header);
    scratch.set_index_width(options.index_width);
    const std::vector<Tile4> saved = cache;
    write_regions(scratch);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < kCols; ++c)
        if (!marked(c, r) && !marked(c - 1, r) && !marked(c + 1, r) && !marked(c, r - 1) &&
            !marked(c, r + 1) && cached_index(tile(c, r)) >= 0)
          mark(c, r) = 1;
    cache = saved;
    stats = {};
  }

  // ---- pattern symbols ----
  struct Choice {
    uint16_t symbol;
    SymbolKind kind;
    bool raw = false;
    Nibbles4 nibbles{};
  };

  std::optional<Nibbles4> search(int c, int r, int sub, int direction) const {
    const int dc[] = {-1, 1, 0, 0}, dr[] = {0, 0, -1, 1};
    for (int x = c + dc[direction], y = r + dr[direction];
         x >= 0 && x < kCols && y >= 0 && y < rows; x += dc[direction], y += dr[direction])
      if (marked(x, y)) return nibbles(x, y, sub);
    return std::nullopt;
  }

  Nibbles4 solid(int k) const {
    Nibbles4 n{};
    for (int p = 0; p < 4; ++p) n[p] = ((k >> p) & 1) ? 15 : 0;
    return n;
  }

  std::optional<Choice> try_kind(SymbolKind kind, int c, int r, int sub, const Nibbles4& want,
                                 const Nibbles4& previous, std::pair<int, int> pair) const {
    switch (kind) {
      case SymbolKind::kSolid: {
        static constexpr uint16_t kSolids[] = {0x02F, 0x030, 0x03F, 0x040, 0x04F, 0x050,
                                               0x05F, 0x060, 0x200, 0x20F, 0x210, 0x21F,
                                               0x220, 0x22F, 0x230, 0x23F};
        for (int k = 0; k < (planes == 4 ? 16 : 8); ++k)
          if (solid(k) == want) return Choice{kSolids[k], kind};
        return std::nullopt;
      }
      case SymbolKind::kRegion: {
        static constexpr uint16_t kDirs[] = {0x010, 0x01F, 0x1FF, 0x00F};  // left right up down
        for (int d = 0; d < 4; ++d)
          if (search(c, r, sub, d) == want) return Choice{kDirs[d], kind};
        return std::nullopt;
      }
      case SymbolKind::kAbove:
        if (r >= 1 && nibbles(c, r - 1, sub) == want) return Choice{0x020, kind};
        return std::nullopt;
      case SymbolKind::kCopyLeft: {
        static constexpr int kOffsets[] = {0, -1, -2, -3, 1, 2, 3};
        for (int o = 0; o < 7; ++o) {
          const int y = r + kOffsets[o];
          if (c >= 1 && y >= 0 && y < rows && nibbles(c - 1, y, sub) == want)
            return Choice{listed((0x14F >> 3) + o), kind};
        }
        return std::nullopt;
      }
      case SymbolKind::kSplit: {
        int x = pair.first, y = pair.second;
        for (int i = 1; i < 4; ++i)
          if (colour_of(previous, i) != colour_of(previous, i - 1)) {
            x = colour_of(previous, i - 1);
            y = colour_of(previous, i);
            break;
          }
        for (int m = 1; m <= 14; ++m) {
          Nibbles4 n{};
          for (int p = 0; p < 4; ++p)
            n[p] =
                static_cast<uint8_t>((((x >> p) & 1) ? (15 & ~m) : 0) | (((y >> p) & 1) ? m : 0));
          if (n == want) return Choice{listed((0x180 >> 3) + m - 1), kind};
        }
        return std::nullopt;
      }
      case SymbolKind::kBlend: {
        static constexpr int kPairs[7][2] = {{0, 1}, {0, 2}, {0, 3}, {2, 1},
                                             {3, 1}, {2, 3}, {3, 2}};
        static constexpr uint8_t kMasks[4][2] = {{8, 1}, {8, 3}, {12, 1}, {12, 3}};
        for (int g = 0; g < 7; ++g) {
          const auto a = search(c, r, sub, kPairs[g][0]);
          const auto b = search(c, r, sub, kPairs[g][1]);
          if (!a || !b) continue;
          for (int m = 0; m < 4; ++m) {
            Nibbles4 n{};
            for (int p = 0; p < 4; ++p)
              n[p] = static_cast<uint8_t>(((*a)[p] & kMasks[m][0]) | ((*b)[p] & kMasks[m][1]));
            if (n == want) return Choice{listed((0x06F >> 3) + 4 * g + m), kind};
          }
        }
        return std::nullopt;
      }
      case SymbolKind::kRecolour:
        for (int d = 0; d < 4; ++d) {
          const auto source = search(c, r, sub, d);
          if (!source) continue;
          int mask = 0, colour = -1;
          bool one_colour = true;
          for (int i = 0; i < 4; ++i) {
            if (colour_of(*source, i) == colour_of(want, i)) continue;
            mask |= 8 >> i;
            if (colour >= 0 && colour != colour_of(want, i)) one_colour = false;
            colour = colour_of(want, i);
          }
          if (!one_colour || mask == 0 || mask == 15) continue;
          return Choice{
              static_cast<uint16_t>(mask | (colour & 7) << 4 | d << 7 | (colour >> 3) << 9), kind};
        }
        return std::nullopt;
      case SymbolKind::kRaw:
        break;
    }
    return Choice{0x000, SymbolKind::kRaw, true, want};
  }

  std::vector<Choice> choose_symbols() {
    std::mt19937 random(options.random_symbols);
    std::vector<Choice> choices;
    Nibbles4 previous{};
    std::pair<int, int> pair = {0, 1};
    for (int c = 0; c < kCols; ++c) {
      for (int r = 0; r < rows; ++r) {
        if (marked(c, r)) continue;
        ++stats.pattern_cells;
        for (int sub = 0; sub < 2; ++sub) {
          const Nibbles4 want = nibbles(c, r, sub);
          std::optional<Choice> choice;
          if (options.random_symbols != 0) {
            std::vector<Choice> fitting;
            for (SymbolKind kind : options.kinds)
              if (auto fits = try_kind(kind, c, r, sub, want, previous, pair))
                fitting.push_back(*fits);
            if (!fitting.empty()) choice = fitting[random() % fitting.size()];
          } else {
            for (SymbolKind kind : options.kinds) {
              if (kind == SymbolKind::kRaw) continue;
              choice = try_kind(kind, c, r, sub, want, previous, pair);
              if (choice) break;
            }
          }
          if (!choice) choice = Choice{0x000, SymbolKind::kRaw, true, want};
          if (choice->kind == SymbolKind::kSplit) {
            // The split leaves its pair saved; recompute it as the decoder does.
            int x = pair.first, y = pair.second;
            for (int i = 1; i < 4; ++i)
              if (colour_of(previous, i) != colour_of(previous, i - 1)) {
                x = colour_of(previous, i - 1);
                y = colour_of(previous, i);
                break;
              }
            pair = {x, y};
          }
          ++stats.symbols[choice->kind];
          choices.push_back(*choice);
          previous = want;
        }
      }
    }
    return choices;
  }

  VhpEncoding encode() {
    choose_regions();
    choose_leftovers();
    const std::vector<Choice> choices = choose_symbols();

    VhpWriter w(options.header);
    if (options.header & kOwnPalette) w.palette(picture.palette);
    w.set_index_width(options.index_width);

    // Mask code from the frequencies of the nibbles sent.
    std::vector<uint8_t> sent;
    {
      std::vector<std::array<uint8_t, 20>> packed(static_cast<std::size_t>(rows));
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < kCols; ++c)
          if (marked(c, r)) packed[r][c / 8] |= 0x80 >> (c % 8);
      for (int r = 0; r < rows; ++r)
        for (int b = 0; b < 20; ++b) {
          const uint8_t byte = r + 1 < rows ? packed[r][b] ^ packed[r + 1][b] : packed[r][b];
          sent.push_back(byte >> 4);
          sent.push_back(byte & 15);
        }
    }
    std::vector<uint64_t> mask_counts(16, 0);
    for (uint8_t v : sent) ++mask_counts[v];
    const auto mask_lengths = code_lengths(mask_counts, 15);
    const auto mask_codes = canonical_codes(mask_lengths);
    std::array<int, 16> lengths;
    std::array<uint16_t, 16> codes;
    for (int v = 0; v < 16; ++v) {
      lengths[v] = mask_lengths[v];
      codes[v] = mask_codes[v].code;
    }
    w.mask_code(lengths, codes);
    w.cell_map(marks);
    write_regions(w);

    // Pattern code: the raw symbol, which is 0, can only stand first in the list.
    std::vector<uint64_t> counts(1024, 0);
    for (const Choice& choice : choices) ++counts[choice.symbol];
    const auto pattern_lengths = code_lengths(counts, 15);
    const auto pattern_codes = canonical_codes(pattern_lengths);
    std::vector<PatternEntry> list;
    for (int s = 0; s < 1024; ++s)
      if (pattern_lengths[s] > 0)
        list.push_back({static_cast<uint16_t>(s), pattern_codes[s].length, pattern_codes[s].code});
    if (list.empty()) list.push_back({0, 1, 0});
    // Longest codes first, so the decoder's sort has work to do; the raw entry stays first.
    std::stable_sort(
        list.begin() + (list.front().value == 0 ? 1 : 0), list.end(),
        [](const PatternEntry& a, const PatternEntry& b) { return a.length > b.length; });
    w.pattern_code(list);
    for (const Choice& choice : choices) {
      w.symbol(choice.symbol);
      if (choice.raw) w.raw_nibble(choice.nibbles);
    }

    VhpEncoding result;
    result.file = w.finish();
    result.stats = stats;
    result.expected = picture;
    if (options.header & kOwnPalette) {
      for (auto& entry : result.expected.palette)
        for (auto& byte : entry) byte &= 0xF0;
    } else {
      result.expected.palette = vhp_builtin_palette(planes == 4);
    }
    return result;
  }
};

}  // namespace

VhpEncoding encode_vhp(const IndexedPicture& picture, const VhpOptions& options) {
  Encoder encoder(picture, options);
  return encoder.encode();
}

}  // namespace vhp_test

#include "bench/bench_set.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "tests/support/blk_encoder.h"
#include "tests/support/kty_encoder.h"
#include "tests/support/maki_encoder.h"
#include "tests/support/vhp_encoder.h"

namespace {

using vhp_test::SymbolKind;
using vhp_test::VhpOptions;

// ---- VHP content ---------------------------------------------------------------------------
//
// Pictures shaped like what a VHP encoder codes well: rectangles of one repeated tile (the
// region layer's work) and, between them, cells whose pixel rows come from their neighbours
// the way each kind of pattern symbol takes them, so that the encoder finds that kind.

constexpr int kCellColumns = 160;
using Quad = std::array<uint8_t, 4>;  // the colours of one sub-row of a cell, leftmost first

struct VhpCanvas {
  IndexedPicture picture;
  int cell_rows;
  int colours;
  std::vector<uint8_t> region;  // per cell: part of a rectangle of one tile
  std::mt19937 random;
  Quad previous{};
  std::pair<uint8_t, uint8_t> pair{0, 1};  // the two colours a split last used

  VhpCanvas(int rows, int colours_, uint32_t seed)
      : picture(640, rows),
        cell_rows(rows / 2),
        colours(colours_),
        region(static_cast<std::size_t>(kCellColumns) * (rows / 2), 0),
        random(seed) {
    picture.palette = level_palette();
  }

  int below(int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); }
  uint8_t colour() { return static_cast<uint8_t>(below(colours)); }
  bool in_region(int c, int r) const {
    return region[static_cast<std::size_t>(r) * kCellColumns + c] != 0;
  }

  Quad get(int c, int r, int sub) const {
    Quad q;
    for (int i = 0; i < 4; ++i) q[i] = picture.at(4 * c + i, 2 * r + sub);
    return q;
  }
  void put(int c, int r, int sub, const Quad& q) {
    for (int i = 0; i < 4; ++i) picture.at(4 * c + i, 2 * r + sub) = q[i];
  }

  // Up to `count` rectangles of `min_w` to `max_w` cells by `min_h` to `max_h`, each filled with a
  // tile of its own: of one colour (flat) or of two colours in a random pattern (dithered).
  // With `gap`, rectangles keep one cell away from each other.
  void place_regions(int count, int min_w, int max_w, int min_h, int max_h, bool dithered,
                     bool gap) {
    const int margin = gap ? 1 : 0;
    for (int n = 0; n < count; ++n) {
      const int w = min_w + below(max_w - min_w + 1), h = min_h + below(max_h - min_h + 1);
      const int c0 = below(kCellColumns - w + 1), r0 = below(cell_rows - h + 1);
      bool free = true;
      for (int r = r0 - margin; r < r0 + h + margin && free; ++r)
        for (int c = c0 - margin; c < c0 + w + margin && free; ++c)
          if (r >= 0 && r < cell_rows && c >= 0 && c < kCellColumns && in_region(c, r))
            free = false;
      if (!free) continue;
      std::array<Quad, 2> tile;
      const uint8_t a = colour(), b = colour();
      for (auto& q : tile)
        for (auto& pixel : q) pixel = dithered && (random() & 1) ? b : a;
      for (int r = r0; r < r0 + h; ++r)
        for (int c = c0; c < c0 + w; ++c) {
          region[static_cast<std::size_t>(r) * kCellColumns + c] = 1;
          put(c, r, 0, tile[0]);
          put(c, r, 1, tile[1]);
        }
    }
  }

  // The sub-row of the nearest rectangle cell from (c, r) in a direction: 0 left, 1 right,
  // 2 up, 3 down.
  std::optional<Quad> nearest(int c, int r, int sub, int direction) const {
    static constexpr int dc[] = {-1, 1, 0, 0}, dr[] = {0, 0, -1, 1};
    for (int x = c + dc[direction], y = r + dr[direction];
         x >= 0 && x < kCellColumns && y >= 0 && y < cell_rows;
         x += dc[direction], y += dr[direction])
      if (in_region(x, y)) return get(x, y, sub);
    return std::nullopt;
  }

  // The nearest rectangle cell's sub-row in one of the directions that have one, taken at
  // random.
  std::optional<Quad> any_nearest(int c, int r, int sub) {
    std::vector<Quad> found;
    for (int direction = 0; direction < 4; ++direction)
      if (auto q = nearest(c, r, sub, direction)) found.push_back(*q);
    if (found.empty()) return std::nullopt;
    return found[static_cast<std::size_t>(below(static_cast<int>(found.size())))];
  }

  Quad solid() {
    Quad q;
    q.fill(colour());
    return q;
  }

  // One sub-row as a symbol of `kind` would give it; where the kind has no source here, one
  // colour.
  Quad make(SymbolKind kind, int c, int r, int sub) {
    switch (kind) {
      case SymbolKind::kSolid:
        return solid();
      case SymbolKind::kRegion:
        if (auto q = any_nearest(c, r, sub)) return *q;
        return solid();
      case SymbolKind::kAbove:
        return r > 0 ? get(c, r - 1, sub) : solid();
      case SymbolKind::kCopyLeft: {
        static constexpr int kOffsets[] = {0, -1, -2, -3, 1, 2, 3};
        const int y = r + kOffsets[below(7)];
        return c > 0 && y >= 0 && y < cell_rows ? get(c - 1, y, sub) : solid();
      }
      case SymbolKind::kSplit: {
        for (int i = 1; i < 4; ++i)
          if (previous[i] != previous[i - 1]) {
            pair = {previous[i - 1], previous[i]};
            break;
          }
        const int mask = 1 + below(14);
        Quad q;
        for (int i = 0; i < 4; ++i) q[i] = (mask >> (3 - i)) & 1 ? pair.second : pair.first;
        return q;
      }
      case SymbolKind::kBlend: {
        static constexpr int kPairs[7][2] = {{0, 1}, {0, 2}, {0, 3}, {2, 1},
                                             {3, 1}, {2, 3}, {3, 2}};
        std::vector<std::pair<Quad, Quad>> sources;
        for (const auto& directions : kPairs) {
          const auto a = nearest(c, r, sub, directions[0]), b = nearest(c, r, sub, directions[1]);
          if (a && b) sources.push_back({*a, *b});
        }
        if (sources.empty()) return solid();
        const auto& [a, b] =
            sources[static_cast<std::size_t>(below(static_cast<int>(sources.size())))];
        const int m = below(4);
        const int from_a = m >= 2 ? 2 : 1, from_b = m % 2 ? 2 : 1;
        Quad q{};
        for (int i = 0; i < from_a; ++i) q[i] = a[i];
        for (int i = 4 - from_b; i < 4; ++i) q[i] = b[i];
        return q;
      }
      case SymbolKind::kRecolour: {
        auto q = any_nearest(c, r, sub);
        if (!q) return solid();
        const int mask = 1 + below(14);
        const uint8_t paint = colour();
        for (int i = 0; i < 4; ++i)
          if ((mask >> (3 - i)) & 1) (*q)[i] = paint;
        return *q;
      }
      case SymbolKind::kRaw:
        break;
    }
    Quad q;
    for (auto& pixel : q) pixel = colour();
    return q;
  }

  bool same_tile(int c, int r, int x, int y) const {
    return x >= 0 && x < kCellColumns && y >= 0 && y < cell_rows && get(c, r, 0) == get(x, y, 0) &&
           get(c, r, 1) == get(x, y, 1);
  }

  // Every cell outside the rectangles, in the order the decoder takes them, each sub-row
  // from one of `kinds` at random. Where there are rectangles, a cell that came out like a
  // neighbour made before it is made again (a few times at most): the encoder would join
  // the two into a region, and a region the content does not have stands in the way of the
  // searches the other cells were made with.
  void fill_cells(const std::vector<SymbolKind>& kinds) {
    const bool any_region = std::find(region.begin(), region.end(), 1) != region.end();
    for (int c = 0; c < kCellColumns; ++c)
      for (int r = 0; r < cell_rows; ++r) {
        if (in_region(c, r)) continue;
        const Quad saved_previous = previous;
        const auto saved_pair = pair;
        for (int attempt = 0; attempt < 8; ++attempt) {
          previous = saved_previous;
          pair = saved_pair;
          for (int sub = 0; sub < 2; ++sub) {
            previous = make(kinds[static_cast<std::size_t>(below(static_cast<int>(kinds.size())))],
                            c, r, sub);
            put(c, r, sub, previous);
          }
          const auto made_before = [&](int x, int y) {
            return x >= 0 && y >= 0 && y < cell_rows && x < kCellColumns &&
                   (in_region(x, y) || x < c || (x == c && y < r));
          };
          bool joins = false;
          for (const auto& [x, y] : {std::pair{c - 1, r}, {c + 1, r}, {c, r - 1}, {c, r + 1}})
            joins = joins || (made_before(x, y) && same_tile(c, r, x, y));
          if (!any_region || !joins) break;
        }
      }
  }
};

// A function rather than a constant: the benchmarks make the set while the program starts.
std::vector<SymbolKind> every_kind() {
  return {SymbolKind::kSolid, SymbolKind::kRegion, SymbolKind::kAbove,    SymbolKind::kCopyLeft,
          SymbolKind::kSplit, SymbolKind::kBlend,  SymbolKind::kRecolour, SymbolKind::kRaw};
}

uint8_t vhp_header(int rows, int colours, bool own_palette) {
  return static_cast<uint8_t>((rows == 400 ? vhp_test::kFullHeight : 0) |
                              (colours == 16 ? vhp_test::kFourPlanes : 0) |
                              (own_palette ? vhp_test::kOwnPalette : 0));
}

// Small rectangles all over the picture, and every kind of symbol between them.
IndexedPicture busy_content(int rows, int colours, uint32_t seed) {
  VhpCanvas canvas(rows, colours, seed);
  canvas.place_regions(rows, 2, 4, 2, 2, (seed & 1) != 0, true);
  canvas.fill_cells(every_kind());
  return canvas.picture;
}

void add_vhp(std::vector<BenchPicture>& set, const std::string& name, const IndexedPicture& picture,
             const VhpOptions& options) {
  vhp_test::VhpEncoding encoding = vhp_test::encode_vhp(picture, options);
  const vhp_test::VhpStats& stats = encoding.stats;
  static constexpr const char* kKindNames[] = {"solid", "region", "above",    "copy-left",
                                               "split", "blend",  "recolour", "raw"};
  std::string note = std::to_string(stats.cached_records + stats.new_records +
                                    stats.two_row_records + stats.leftovers) +
                     " region records, " + std::to_string(stats.pattern_cells) + " pattern cells:";
  for (const auto& [kind, count] : stats.symbols)
    note += std::string(" ") + kKindNames[static_cast<int>(kind)] + " " + std::to_string(count);
  set.push_back(
      {"rondix", name + ".vhp", std::move(encoding.file), std::move(encoding.expected), note});
}

void vhp_pictures(std::vector<BenchPicture>& set) {
  add_vhp(set, "testcard", test_card(400, 16), {});
  {
    // Large flat rectangles side by side; the cells between them one colour per sub-row.
    VhpCanvas canvas(400, 16, 101);
    canvas.place_regions(1000, 8, 40, 4, 20, false, true);
    canvas.place_regions(5000, 2, 6, 1, 3, false, true);
    canvas.fill_cells({SymbolKind::kSolid});
    add_vhp(set, "flat_regions", canvas.picture, {});
  }
  {
    // More dithered rectangles than the tile cache holds, so that it fills.
    VhpCanvas canvas(400, 16, 102);
    canvas.place_regions(1000, 4, 12, 2, 6, true, true);
    canvas.place_regions(5000, 2, 4, 1, 2, true, true);
    canvas.fill_cells({SymbolKind::kSolid});
    add_vhp(set, "dithered_regions", canvas.picture, {});
  }
  // One kind of symbol each. The kinds that name a region cell need rectangles to name; the
  // others are coded without any, every cell of the picture a pattern cell.
  const std::pair<const char*, SymbolKind> kinds[] = {
      {"solid", SymbolKind::kSolid},      {"region", SymbolKind::kRegion},
      {"above", SymbolKind::kAbove},      {"copy_left", SymbolKind::kCopyLeft},
      {"split", SymbolKind::kSplit},      {"blend", SymbolKind::kBlend},
      {"recolour", SymbolKind::kRecolour}};
  uint32_t seed = 110;
  for (const auto& [name, kind] : kinds) {
    const bool needs_regions =
        kind == SymbolKind::kRegion || kind == SymbolKind::kBlend || kind == SymbolKind::kRecolour;
    VhpCanvas canvas(400, 16, ++seed);
    if (needs_regions) canvas.place_regions(400, 2, 3, 2, 2, true, true);
    canvas.fill_cells({kind});
    VhpOptions options;
    options.regions = needs_regions;
    options.kinds = {kind};
    // Only the rectangles become regions, so that the cells named are those the content
    // was made from.
    options.min_region_cells = 4;
    options.leftovers = false;
    add_vhp(set, std::string("symbols_") + name, canvas.picture, options);
  }
  {
    VhpOptions options;
    options.regions = false;
    options.kinds.clear();  // every sub-row as raw bits
    add_vhp(set, "raw_cells", random_picture(120, 400, 16), options);
  }
  add_vhp(set, "busy", busy_content(400, 16, 121), {});
  add_vhp(set, "noise", random_picture(122, 400, 16), {});
  {
    VhpOptions options;
    options.header = vhp_header(400, 8, true);
    add_vhp(set, "busy_8_colours", busy_content(400, 8, 123), options);
    options.header = vhp_header(200, 16, true);
    add_vhp(set, "busy_200_rows", busy_content(200, 16, 124), options);
    options.header = vhp_header(200, 8, false);
    add_vhp(set, "busy_8_colours_200_rows", busy_content(200, 8, 125), options);
  }
  {
    VhpOptions options;
    options.kinds = every_kind();
    options.random_symbols = 126;
    add_vhp(set, "random_symbols", busy_content(400, 16, 127), options);
  }
}

// ---- MAKI ----------------------------------------------------------------------------------

constexpr int kMakiRowBytes = 320;

// A picture whose rows, XORed as variant `variant` codes them, give the bytes `coded` makes
// for (row, byte of the row).
template <typename Coded>
IndexedPicture maki_from_coded(char variant, Coded coded) {
  const int distance = variant == 'A' ? 2 : 4;
  IndexedPicture picture(640, 400);
  picture.palette = level_palette();
  std::vector<uint8_t> packed(400 * kMakiRowBytes);
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < kMakiRowBytes; ++x) {
      const std::size_t at = static_cast<std::size_t>(y) * kMakiRowBytes + x;
      packed[at] = static_cast<uint8_t>(
          coded(y, x) ^ (y >= distance ? packed[at - distance * kMakiRowBytes] : 0));
      picture.at(2 * x, y) = packed[at] >> 4;
      picture.at(2 * x + 1, y) = packed[at] & 0x0F;
    }
  return picture;
}

void add_maki(std::vector<BenchPicture>& set, const std::string& name,
              const IndexedPicture& picture, char variant) {
  set.push_back({"tesmar", name + ".mki", maki_file(maki_encode(picture, variant)), picture, ""});
}

void maki_pictures(std::vector<BenchPicture>& set) {
  add_maki(set, "testcard", test_card(400, 16), 'A');
  for (const char variant : {'A', 'B'}) {
    std::mt19937 random(variant);
    const std::string suffix = variant == 'A' ? "_a" : "_b";
    // No byte XORs to zero: every area marked, every byte stored.
    add_maki(set, "all_stored" + suffix,
             maki_from_coded(variant, [&](int, int) { return 1 + random() % 255; }), variant);
    // One byte in a hundred stored: most flag-A bits clear, flag-B words of one bit.
    add_maki(set, "sparse" + suffix,
             maki_from_coded(
                 variant, [&](int, int) { return random() % 100 == 0 ? 1 + random() % 255 : 0; }),
             variant);
  }
  add_maki(set, "noise", random_picture(130), 'B');
}

// ---- KTY -----------------------------------------------------------------------------------

// Cells of a few patterns, at random and in small random rectangles, every cell in a group:
// the most rectangles, runs and points one picture gives the encoder.
IndexedPicture kty_records(int rows, uint32_t seed) {
  const int cell_rows = rows / kKtyRows;
  std::mt19937 random(seed);
  std::vector<Bytes> patterns(200);
  for (auto& pattern : patterns) {
    pattern.resize(cell_rows == 2 ? 3 : 6);
    for (auto& byte : pattern) byte = static_cast<uint8_t>(random());
  }
  IndexedPicture picture(640, rows);
  picture.palette = kty_palette();
  auto pattern = [&] { return patterns[random() % patterns.size()]; };
  for (int y = 0; y < kKtyRows; ++y)
    for (int x = 0; x < kKtyColumns; ++x) kty_paint_cell(picture, x, y, cell_rows, pattern());
  for (int n = 0; n < 1500; ++n) {
    const int w = 1 + static_cast<int>(random() % 6), h = 1 + static_cast<int>(random() % 6);
    const int x0 = static_cast<int>(random() % (kKtyColumns - w)),
              y0 = static_cast<int>(random() % (kKtyRows - h));
    const Bytes shared = pattern();
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) kty_paint_cell(picture, x, y, cell_rows, shared);
  }
  return picture;
}

void add_kty(std::vector<BenchPicture>& set, const std::string& name, const IndexedPicture& picture,
             const KtyEncodeOptions& options = {}) {
  set.push_back({"gavrel", name + ".kty", encode_kty(picture, options), picture, ""});
}

void kty_pictures(std::vector<BenchPicture>& set) {
  IndexedPicture card = test_card(200, 8);
  card.palette = kty_palette();
  add_kty(set, "testcard", card);
  KtyEncodeOptions every_cell_grouped;
  every_cell_grouped.min_cells = 1;
  add_kty(set, "records_400_rows", kty_records(400, 140), every_cell_grouped);
  add_kty(set, "records_200_rows", kty_records(200, 141), every_cell_grouped);
  add_kty(set, "noise_400_rows", random_picture(142, 400, 8));
  add_kty(set, "noise_200_rows", random_picture(143, 200, 8));
}

// ---- BLK -----------------------------------------------------------------------------------

void blk_pictures(std::vector<BenchPicture>& set) {
  const IndexedPicture card = test_card(400, 16);
  set.push_back({"murket", "testcard.blk", encode_blk(card), card, ""});
  const IndexedPicture noise = random_picture(150);
  set.push_back({"murket", "noise.blk", encode_blk(noise), noise, ""});
}

}  // namespace

std::vector<BenchPicture> bench_set() {
  std::vector<BenchPicture> set;
  vhp_pictures(set);
  maki_pictures(set);
  kty_pictures(set);
  blk_pictures(set);
  return set;
}

bool decodes_as_expected(const BenchPicture& picture, const char* path, LoadPicture load) {
  PictureBox box;
  try {
    if (load(box.picture, path) != 0) return false;
  } catch (...) {
    return false;
  }
  IndexedPicture decoded = indices_of(box.picture);
  decoded.palette = picture.expect.palette;
  return decoded == picture.expect;
}

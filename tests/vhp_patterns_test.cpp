// The VHP pattern layer: every family of pattern symbols through small hand-made scenes of
// a few regions and chosen symbols for chosen cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/vhp_decoding.h"
#include "tests/support/vhp_encoder.h"

namespace {

using vhp_test::Nibbles4;
using vhp_test::Tile4;
using vhp_test::VhpWriter;
using Pixels = std::array<int, 4>;

constexpr uint8_t k200x16 = vhp_test::kFourPlanes;
constexpr uint8_t k200x8 = 0x00;
constexpr uint16_t kSolid0 = 0x02F;

Tile4 tile_of(int upper, int lower) {
  Tile4 tile{};
  for (int p = 0; p < 4; ++p)
    tile[p] =
        static_cast<uint8_t>((((upper >> p) & 1) ? 0xF0 : 0) | (((lower >> p) & 1) ? 0x0F : 0));
  return tile;
}

Nibbles4 nibbles_of(const Pixels& colours) {
  Nibbles4 n{};
  for (int i = 0; i < 4; ++i)
    for (int p = 0; p < 4; ++p)
      if ((colours[i] >> p) & 1) n[p] |= static_cast<uint8_t>(8 >> i);
  return n;
}

struct Sym {
  uint16_t value;
  std::optional<Pixels> raw;  // the raw nibble's pixels, for symbol 0
  Sym(uint16_t symbol = kSolid0, std::optional<Pixels> raw_pixels = std::nullopt)
      : value(symbol), raw(raw_pixels) {}
};
Sym raw(const Pixels& pixels) { return {0x000, pixels}; }

struct Region {
  int col, row, cols, rows;
  int upper, lower;              // colours of the tile's two sub-rows
  std::optional<Tile4> below{};  // a two-row record's lower tile
};

// A picture of regions (each at least two cells, none touching another) and pattern cells;
// the chosen cells get their two symbols, all others solid colour 0.
struct Scene {
  uint8_t header = k200x16;
  std::vector<Region> regions;
  std::map<std::pair<int, int>, std::pair<Sym, Sym>> cells;

  int rows() const { return (header & vhp_test::kFullHeight) ? 200 : 100; }

  Bytes file() const {
    std::vector<uint8_t> marks(static_cast<std::size_t>(rows()) * 160);
    for (const Region& r : regions)
      for (int y = r.row; y < r.row + r.rows; ++y)
        for (int x = r.col; x < r.col + r.cols; ++x)
          marks.at(static_cast<std::size_t>(y) * 160 + x) = 1;
    VhpWriter w(header);
    w.set_index_width(8);
    w.fixed_mask_code();
    w.cell_map(marks);
    std::vector<Region> ordered = regions;  // seeds come in row order
    std::sort(ordered.begin(), ordered.end(), [](const Region& a, const Region& b) {
      return std::make_pair(a.row, a.col) < std::make_pair(b.row, b.col);
    });
    for (const Region& r : ordered) {
      if (r.below)
        w.two_row_record(vhp_test::fresh(tile_of(r.upper, r.lower)), vhp_test::fresh(*r.below));
      else
        w.new_record(tile_of(r.upper, r.lower));
    }
    std::vector<uint16_t> symbols = {kSolid0};
    bool has_raw = false;
    for (const auto& [at, pair] : cells)
      for (const Sym& s : {pair.first, pair.second}) {
        has_raw = has_raw || s.value == 0;
        if (s.value != 0 && std::find(symbols.begin(), symbols.end(), s.value) == symbols.end())
          symbols.push_back(s.value);
      }
    if (has_raw) symbols.insert(symbols.begin(), 0x000);  // only first in the list
    w.fixed_pattern_code(symbols);
    for (int col = 0; col < 160; ++col)
      for (int row = 0; row < rows(); ++row) {
        if (marks[static_cast<std::size_t>(row) * 160 + col]) continue;
        const auto found = cells.find({col, row});
        const std::pair<Sym, Sym> pair =
            found == cells.end() ? std::make_pair(Sym{kSolid0}, Sym{kSolid0}) : found->second;
        for (const Sym& s : {pair.first, pair.second}) {
          w.symbol(s.value);
          if (s.raw) w.raw_nibble(nibbles_of(*s.raw));
        }
      }
    return w.finish();
  }
};

Pixels pixels(const Picture& picture, int col, int row, int sub) {
  Pixels out{};
  for (int i = 0; i < 4; ++i) out[i] = pixel_of(picture, 4 * col + i, 2 * row + sub);
  return out;
}

// Four regions around the cell (10, 10), with pattern cells between: left colours 4 / 5,
// right 9 / 10, up 2 / 3, down 12 / 13 (upper / lower sub-row).
Scene around_target(uint16_t symbol) {
  Scene scene;
  scene.regions = {
      {5, 10, 2, 1, 4, 5}, {14, 10, 2, 1, 9, 10}, {10, 3, 1, 2, 2, 3}, {10, 17, 1, 2, 12, 13}};
  scene.cells[{10, 10}] = {Sym{symbol}, Sym{symbol}};
  return scene;
}

TEST(VhpPatterns, DirectionsBlendsAndRecolours) {
  struct Case {
    uint16_t symbol;
    Pixels upper, lower;
  };
  const std::vector<Case> cases = {
      {0x010, {4, 4, 4, 4}, {5, 5, 5, 5}},          // nearest region to the left
      {0x01F, {9, 9, 9, 9}, {10, 10, 10, 10}},      // right
      {0x1FF, {2, 2, 2, 2}, {3, 3, 3, 3}},          // up, over painted pattern cells
      {0x00F, {12, 12, 12, 12}, {13, 13, 13, 13}},  // down, over pattern cells to come
      {0x06F, {4, 0, 0, 9}, {5, 0, 0, 10}},         // left | right, masks 8 and 1
      {0x070, {4, 0, 9, 9}, {5, 0, 10, 10}},        // masks 8 and 3
      {0x07F, {4, 4, 0, 9}, {5, 5, 0, 10}},         // masks 12 and 1
      {0x080, {4, 4, 9, 9}, {5, 5, 10, 10}},        // masks 12 and 3
      {0x08F, {4, 0, 0, 2}, {5, 0, 0, 3}},          // left | up
      {0x0AF, {4, 0, 0, 12}, {5, 0, 0, 13}},        // left | down
      {0x0CF, {2, 0, 0, 9}, {3, 0, 0, 10}},         // up | right
      {0x0EF, {12, 0, 0, 9}, {13, 0, 0, 10}},       // down | right
      {0x10F, {2, 0, 0, 12}, {3, 0, 0, 13}},        // up | down
      {0x12F, {12, 0, 0, 2}, {13, 0, 0, 3}},        // down | up
      {0x140, {12, 12, 2, 2}, {13, 13, 3, 3}},      // the last blend
      {0x0F9, {7, 9, 9, 7}, {7, 10, 10, 7}},        // recolour: mask 9, colour 7, right
      {0x001, {4, 4, 4, 0}, {5, 5, 5, 0}},          // mask 1, colour 0, left
      {0x11E, {1, 1, 1, 2}, {1, 1, 1, 3}},          // mask 14, colour 1, up
      {0x3B6, {12, 11, 11, 12}, {13, 11, 11, 13}},  // mask 6, colour 11 (bit 9), down
  };
  for (const Case& c : cases) {
    PictureBox box;
    ASSERT_EQ(vhp_test::decode_bytes(around_target(c.symbol).file(), box), "") << c.symbol;
    EXPECT_EQ(pixels(box.picture, 10, 10, 0), c.upper) << std::hex << c.symbol;
    EXPECT_EQ(pixels(box.picture, 10, 10, 1), c.lower) << std::hex << c.symbol;
  }
}

TEST(VhpPatterns, RecolourInEightColours) {
  // Nine-bit symbols: 0x0F9 is still mask 9, colour 7, right.
  Scene scene = around_target(0x0F9);
  scene.header = k200x8;
  scene.regions[1].upper = 1;
  scene.regions[1].lower = 6;
  PictureBox box;
  ASSERT_EQ(vhp_test::decode_bytes(scene.file(), box), "");
  EXPECT_EQ(pixels(box.picture, 10, 10, 0), (Pixels{7, 1, 1, 7}));
  EXPECT_EQ(pixels(box.picture, 10, 10, 1), (Pixels{7, 6, 6, 7}));
}

TEST(VhpPatterns, SolidColours) {
  static constexpr uint16_t kSolids[] = {0x02F, 0x030, 0x03F, 0x040, 0x04F, 0x050, 0x05F, 0x060,
                                         0x200, 0x20F, 0x210, 0x21F, 0x220, 0x22F, 0x230, 0x23F};
  for (const uint8_t header : {k200x16, k200x8}) {
    const int colours = header == k200x16 ? 16 : 8;
    Scene scene;
    scene.header = header;
    for (int k = 0; k < colours; ++k)
      scene.cells[{20, k}] = {Sym{kSolids[k]}, Sym{kSolids[colours - 1 - k]}};
    PictureBox box;
    ASSERT_EQ(vhp_test::decode_bytes(scene.file(), box), "");
    for (int k = 0; k < colours; ++k) {
      const int lower = colours - 1 - k;
      EXPECT_EQ(pixels(box.picture, 20, k, 0), (Pixels{k, k, k, k})) << colours << " " << k;
      EXPECT_EQ(pixels(box.picture, 20, k, 1), (Pixels{lower, lower, lower, lower}));
    }
  }
}

TEST(VhpPatterns, RawNibblesAndCopiesFromAboveAndTheLeftColumn) {
  // Column 29 holds raw nibbles in rows 17 to 23; (30, 20) copies one of them, or the cell
  // above it. With three planes a raw nibble is 12 bits, so the cells after it still decode.
  auto source = [](int row, int sub) {
    const int k = row - 16;  // 1 to 7
    return sub == 0 ? Pixels{1, k, 2, k} : Pixels{k, 3, k, 0};
  };
  struct Case {
    uint16_t symbol;
    int source_col, source_row;
  };
  const std::vector<Case> cases = {
      {0x14F, 29, 20}, {0x150, 29, 19}, {0x15F, 29, 18}, {0x160, 29, 17},
      {0x16F, 29, 21}, {0x170, 29, 22}, {0x17F, 29, 23}, {0x020, 30, 19},
  };
  for (const uint8_t header : {k200x16, k200x8}) {
    for (const Case& c : cases) {
      Scene scene;
      scene.header = header;
      for (int row = 17; row <= 23; ++row)
        scene.cells[{29, row}] = {raw(source(row, 0)), raw(source(row, 1))};
      scene.cells[{30, 19}] = {raw({6, 5, 4, 3}), raw({2, 1, 0, 7})};
      scene.cells[{30, 20}] = {Sym{c.symbol}, Sym{c.symbol}};
      PictureBox box;
      ASSERT_EQ(vhp_test::decode_bytes(scene.file(), box), "") << c.symbol;
      EXPECT_EQ(pixels(box.picture, 30, 20, 0), pixels(box.picture, c.source_col, c.source_row, 0))
          << std::hex << c.symbol;
      EXPECT_EQ(pixels(box.picture, 30, 20, 1), pixels(box.picture, c.source_col, c.source_row, 1))
          << std::hex << c.symbol;
      EXPECT_EQ(pixels(box.picture, 29, 22, 0), source(22, 0));
      EXPECT_EQ(pixels(box.picture, 30, 19, 1), (Pixels{2, 1, 0, 7}));
    }
  }
}

TEST(VhpPatterns, CopiesThatLeaveThePicture) {
  Scene scene;
  scene.regions = {{158, 0, 2, 1, 9, 10},                   // the last pixels of pixel rows 0 and 1
                   {158, 4, 2, 1, 8, 6},                    // ... of pixel rows 8 and 9
                   {40, 99, 2, 1, 1, 1, tile_of(14, 13)}};  // writes pixel rows 200 and 201
  // Column 0 copies from "column -1": the last nibble of the pixel row above.
  scene.cells[{0, 5}] = {Sym{0x14F}, Sym{0x14F}};
  // Before the start of the planes: the copies read as zero.
  scene.cells[{0, 0}] = {Sym{0x14F}, Sym{0x14F}};
  scene.cells[{1, 0}] = {Sym{0x020}, Sym{0x020}};
  scene.cells[{1, 1}] = {Sym{0x160}, Sym{0x160}};
  // Below the last cell row: what the two-row unit wrote there, else zero.
  scene.cells[{42, 98}] = {Sym{0x170}, Sym{0x170}};
  scene.cells[{43, 99}] = {Sym{0x16F}, Sym{0x16F}};
  PictureBox box;
  ASSERT_EQ(vhp_test::decode_bytes(scene.file(), box), "");
  EXPECT_EQ(pixels(box.picture, 0, 5, 0), (Pixels{6, 6, 6, 6}));  // pixels 636-639 of row 9
  EXPECT_EQ(pixels(box.picture, 0, 5, 1), (Pixels{0, 0, 0, 0}));  // row 10: not painted yet
  EXPECT_EQ(pixels(box.picture, 0, 0, 0), (Pixels{0, 0, 0, 0}));
  EXPECT_EQ(pixels(box.picture, 0, 0, 1), (Pixels{9, 9, 9, 9}));
  EXPECT_EQ(pixels(box.picture, 1, 0, 0), (Pixels{0, 0, 0, 0}));
  EXPECT_EQ(pixels(box.picture, 1, 1, 1), (Pixels{0, 0, 0, 0}));
  EXPECT_EQ(pixels(box.picture, 42, 98, 0), (Pixels{14, 14, 14, 14}));
  EXPECT_EQ(pixels(box.picture, 42, 98, 1), (Pixels{13, 13, 13, 13}));
  EXPECT_EQ(pixels(box.picture, 43, 99, 0), (Pixels{0, 0, 0, 0}));
}

TEST(VhpPatterns, TwoColourSplitsUseTheRecentPair) {
  // Cells of column 0 in turn; the previous nibble of a cell's upper sub-row is the lower
  // sub-row of the cell before it.
  struct Step {
    Sym upper, lower;
    Pixels lower_pixels;
  };
  const std::vector<Step> steps = {
      {Sym{0x190}, Sym{0x190}, {0, 0, 1, 1}},         // first symbol: the pair (0, 1), m = 3
      {raw({3, 3, 5, 5}), Sym{0x1AF}, {3, 5, 5, 3}},  // (3, 5), m = 6
      {raw({2, 7, 7, 1}), Sym{0x180}, {2, 2, 2, 7}},  // first change only: (2, 7), m = 1
      {raw({6, 6, 6, 6}), Sym{0x1C0}, {7, 2, 2, 7}},  // one colour: the saved (2, 7), m = 9
      {raw({8, 8, 8, 8}), Sym{0x1EF}, {7, 7, 7, 2}},  // still the saved pair, m = 14
  };
  Scene scene;
  for (std::size_t i = 0; i < steps.size(); ++i)
    scene.cells[{0, static_cast<int>(i)}] = {steps[i].upper, steps[i].lower};
  PictureBox box;
  ASSERT_EQ(vhp_test::decode_bytes(scene.file(), box), "");
  for (std::size_t i = 0; i < steps.size(); ++i)
    EXPECT_EQ(pixels(box.picture, 0, static_cast<int>(i), 1), steps[i].lower_pixels) << i;
  EXPECT_EQ(pixels(box.picture, 0, 0, 0), (Pixels{0, 0, 1, 1}));
}

TEST(VhpPatterns, FailuresEndTheDecoding) {
  const std::string not_found = "[VHP-DECODER] painted pattern not found.\n";
  const std::string abnormal = "[VHP-DECODER] Abnormal program termination.\n\n";
  struct Case {
    const char* name;
    int col, row;
    uint16_t symbol;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"0x1F0", 10, 10, 0x1F0, abnormal},
      {"0x240", 10, 10, 0x240, abnormal},
      {"0x3F0", 10, 10, 0x3F0, abnormal},
      {"0x3FF", 10, 10, 0x3FF, abnormal},
      {"down from the bottom row", 20, 99, 0x00F, not_found},
      {"right from column 159", 159, 10, 0x01F, not_found},
      {"left in column 0", 0, 30, 0x010, not_found},
      {"up with nothing above", 70, 30, 0x1FF, not_found},
      {"blend whose second search fails", 16, 10, 0x0AF, not_found},  // left, then down
      {"recolour over pattern cells only", 30, 30, 0x001, not_found},
  };
  for (const Case& c : cases) {
    Scene scene = around_target(0x010);
    scene.cells[{c.col, c.row}] = {Sym{c.symbol}, Sym{kSolid0}};
    PictureBox box;
    EXPECT_EQ(vhp_test::decode_bytes(scene.file(), box), c.message) << c.name;
  }
}

}  // namespace

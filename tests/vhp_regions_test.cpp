// The VHP region layer: the cell map, region records, the fill, the tile cache and the
// leftover sweep, each through a small hand-made stream.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/vhp_decoding.h"
#include "tests/support/vhp_encoder.h"

namespace {

using vhp_test::cached;
using vhp_test::fresh;
using vhp_test::Tile4;
using vhp_test::VhpWriter;

constexpr uint8_t k400x16 = vhp_test::kFullHeight | vhp_test::kFourPlanes;
constexpr uint8_t k200x16 = vhp_test::kFourPlanes;

// A tile whose upper sub-row is colour `upper` and lower sub-row colour `lower`.
Tile4 tile_of(int upper, int lower) {
  Tile4 tile{};
  for (int p = 0; p < 4; ++p)
    tile[p] =
        static_cast<uint8_t>((((upper >> p) & 1) ? 0xF0 : 0) | (((lower >> p) & 1) ? 0x0F : 0));
  return tile;
}

struct Marks {
  int rows;
  std::vector<uint8_t> cells;
  explicit Marks(int cell_rows)
      : rows(cell_rows), cells(static_cast<std::size_t>(cell_rows) * 160) {}
  void set(int col, int row) { cells.at(static_cast<std::size_t>(row) * 160 + col) = 1; }
  void rect(int col, int row, int cols, int rows_down) {
    for (int r = row; r < row + rows_down; ++r)
      for (int c = col; c < col + cols; ++c) set(c, r);
  }
  int unmarked() const {
    int n = 0;
    for (uint8_t m : cells) n += m == 0;
    return n;
  }
};

// A whole file: the map, the records written by `records`, then one solid symbol per pattern
// cell. `pattern_cells` defaults to the unmarked cells.
Bytes region_file(uint8_t header, int index_width, const Marks& marks,
                  const std::function<void(VhpWriter&)>& records, int pattern_cells = -1) {
  VhpWriter w(header);
  w.set_index_width(index_width);
  w.fixed_mask_code();
  w.cell_map(marks.cells);
  records(w);
  const uint16_t filler = (header & vhp_test::kFourPlanes) ? 0x23F : 0x060;
  w.fixed_pattern_code({filler});
  const int count = pattern_cells >= 0 ? pattern_cells : marks.unmarked();
  for (int i = 0; i < 2 * count; ++i) w.symbol(filler);
  return w.finish();
}

// Colours of the cell's upper and lower sub-row when each is one colour, else -1.
std::pair<int, int> cell_colours(const Picture& picture, int col, int row) {
  auto sub_row = [&](int y) {
    const int colour = pixel_of(picture, 4 * col, y);
    for (int i = 1; i < 4; ++i)
      if (pixel_of(picture, 4 * col + i, y) != colour) return -1;
    return colour;
  };
  return {sub_row(2 * row), sub_row(2 * row + 1)};
}

std::string decode(const Bytes& file, PictureBox& box) { return vhp_test::decode_bytes(file, box); }

TEST(VhpCellMap, RowsAreSentAsDifferencesToTheRowBelow) {
  std::array<uint8_t, 20> x{};
  x[0] = 0x81;   // cells 0 and 7
  x[19] = 0x01;  // cell 159
  struct Case {
    const char* name;
    std::vector<std::array<uint8_t, 20>> sent;
    std::function<bool(int row)> row_is_x;  // else all zero
  };
  const std::vector<std::array<uint8_t, 20>> zeros_then_x = [&] {
    std::vector<std::array<uint8_t, 20>> rows(100);
    rows.back() = x;
    return rows;
  }();
  const std::vector<Case> cases = {
      {"zeros then X", zeros_then_x, [](int) { return true; }},
      {"X every line", std::vector<std::array<uint8_t, 20>>(100, x),
       [](int row) { return (99 - row) % 2 == 0; }},
  };
  for (const Case& c : cases) {
    VhpWriter w(k200x16);
    w.set_index_width(8);
    w.fixed_mask_code();
    w.cell_map_rows(c.sent);
    Bytes bytes = w.finish();
    bytes.erase(bytes.begin());  // the header byte: the map's reader starts after it
    vhp_test::OpenDecoder in(bytes, 100);
    vhp::read_cell_map(*in.d);
    EXPECT_EQ(in.d->index_width, 8);
    for (int row = 0; row < 100; ++row) {
      const int want = c.row_is_x(row) ? 1 : 0;
      ASSERT_EQ(in.map(0, row), want) << c.name << " row " << row;
      ASSERT_EQ(in.map(7, row), want) << c.name << " row " << row;
      ASSERT_EQ(in.map(159, row), want) << c.name << " row " << row;
      ASSERT_EQ(in.map(1, row) + in.map(8, row) + in.map(158, row), 0) << c.name;
    }
  }
}

TEST(VhpRegions, AllZeroMapReadsNoRecord) {
  // Without a single record bit the pattern code follows the map at once.
  PictureBox box;
  EXPECT_EQ(decode(region_file(k200x16, 8, Marks(100), [](VhpWriter&) {}), box), "");
  EXPECT_EQ(cell_colours(box.picture, 80, 50), std::make_pair(15, 15));
}

TEST(VhpRegions, WholeMapIsOneRegionWithoutPatternSymbols) {
  // 32000 cells in one region: one record; the pattern code is read, no symbol after it.
  Marks marks(200);
  marks.rect(0, 0, 160, 200);
  PictureBox box;
  EXPECT_EQ(
      decode(region_file(k400x16, 8, marks, [](VhpWriter& w) { w.new_record(tile_of(5, 10)); }),
             box),
      "");
  for (int row = 0; row < 200; row += 7)
    for (int col = 0; col < 160; col += 3)
      ASSERT_EQ(cell_colours(box.picture, col, row), std::make_pair(5, 10)) << col << "," << row;
  EXPECT_EQ(cell_colours(box.picture, 159, 199), std::make_pair(5, 10));
}

TEST(VhpRegions, OneRecordFillsAWindingRegion) {
  // A comb with teeth up and down and a U whose right arm is only reached from below: one
  // record must paint every cell, or a second seed would read bits that are not there.
  Marks marks(100);
  marks.rect(10, 50, 60, 1);
  for (int c = 10; c < 70; c += 4) marks.rect(c, c % 8 ? 40 : 51, 1, 10);
  marks.rect(70, 20, 1, 31);  // right side going up
  marks.rect(71, 20, 20, 1);  // across the top
  marks.rect(90, 21, 1, 40);  // and back down, past the comb
  marks.rect(60, 60, 31, 1);  // joining again from below
  PictureBox box;
  ASSERT_EQ(
      decode(region_file(k200x16, 8, marks, [](VhpWriter& w) { w.new_record(tile_of(3, 12)); }),
             box),
      "");
  for (int row = 0; row < 100; ++row)
    for (int col = 0; col < 160; ++col) {
      const bool marked = marks.cells[static_cast<std::size_t>(row) * 160 + col];
      ASSERT_EQ(cell_colours(box.picture, col, row),
                marked ? std::make_pair(3, 12) : std::make_pair(15, 15))
          << col << "," << row;
    }
}

TEST(VhpRegions, IsolatedCellsTakeAnIndexAfterAllRecords) {
  Marks marks(100);
  marks.set(5, 5);  // isolated, before the region in row order
  marks.rect(20, 20, 2, 1);
  marks.set(30, 30);  // isolated, index 0: the all-zero tile
  marks.set(40, 30);  // isolated, index past the count: all zero too
  marks.set(41, 31);  // only diagonal to (40, 30): isolated as well
  PictureBox box;
  ASSERT_EQ(decode(region_file(k200x16, 4, marks,
                               [](VhpWriter& w) {
                                 w.new_record(tile_of(6, 9));  // cache entry 1
                                 w.leftover_index(1);
                                 w.leftover_index(0);
                                 w.leftover_index(9);
                                 w.leftover_index(1);
                               }),
                   box),
            "");
  EXPECT_EQ(cell_colours(box.picture, 5, 5), std::make_pair(6, 9));
  EXPECT_EQ(cell_colours(box.picture, 21, 20), std::make_pair(6, 9));
  // Painted with colour 0, so the pattern layer left them alone.
  EXPECT_EQ(cell_colours(box.picture, 30, 30), std::make_pair(0, 0));
  EXPECT_EQ(cell_colours(box.picture, 40, 30), std::make_pair(0, 0));
  EXPECT_EQ(cell_colours(box.picture, 41, 31), std::make_pair(6, 9));
  EXPECT_EQ(cell_colours(box.picture, 31, 30), std::make_pair(15, 15));
}

TEST(VhpRegions, CacheStopsStoringAt256) {
  // 300 regions of two cells, each with a new tile; then isolated cells look up indices.
  Marks marks(200);
  std::vector<std::pair<int, int>> seeds;
  for (int row = 0; row < 200 && seeds.size() < 300; row += 2)
    for (int col = 0; col + 1 < 160 && seeds.size() < 300; col += 3) {
      marks.rect(col, row, 2, 1);
      seeds.push_back({col, row});
    }
  marks.set(0, 199);  // isolated cells on the last row, which is free
  marks.set(2, 199);
  marks.set(4, 199);
  auto tile_n = [](int n) {
    return Tile4{static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 0x5A, 0xC3};
  };
  PictureBox good;
  ASSERT_EQ(decode(region_file(k400x16, 8, marks,
                               [&](VhpWriter& w) {
                                 for (int n = 1; n <= 300; ++n) w.new_record(tile_n(n));
                                 w.leftover_index(255);
                                 w.leftover_index(254);
                                 w.leftover_index(0);
                               }),
                   good),
            "");
  auto tile_at = [&](int col, int row) {
    Tile4 t{};
    for (int p = 0; p < 4; ++p) {
      const uint8_t* plane = good.picture.planes[p];
      const int shift = (col & 1) ? 0 : 4;
      t[p] = static_cast<uint8_t>(((plane[2 * row * 80 + col / 2] >> shift) & 15) << 4 |
                                  ((plane[(2 * row + 1) * 80 + col / 2] >> shift) & 15));
    }
    return t;
  };
  EXPECT_EQ(tile_at(seeds[299].first + 1, seeds[299].second), tile_n(300));  // painted anyway
  EXPECT_EQ(tile_at(0, 199), tile_n(255));                                   // not 256 or later
  EXPECT_EQ(tile_at(2, 199), tile_n(254));
  EXPECT_EQ(tile_at(4, 199), Tile4{});
}

TEST(VhpRegions, TwoRowRecordsPaintPairsOfTheSeedRowsParity) {
  Marks marks(100);
  marks.rect(30, 4, 4, 4);  // rows 4 to 7: two units high
  marks.rect(50, 4, 3, 3);  // rows 4 to 6: the fill leaves row 6 for a record of its own
  PictureBox box;
  ASSERT_EQ(decode(region_file(k200x16, 8, marks,
                               [](VhpWriter& w) {
                                 // Seeds in row order: (30,4), (50,4), then (50,6).
                                 w.two_row_record(fresh(tile_of(1, 2)), fresh(tile_of(3, 4)));
                                 w.two_row_record(cached(2), cached(1));
                                 w.cached_record(1);
                               }),
                   box),
            "");
  for (int col = 30; col < 34; ++col) {
    EXPECT_EQ(cell_colours(box.picture, col, 4), std::make_pair(1, 2));
    EXPECT_EQ(cell_colours(box.picture, col, 5), std::make_pair(3, 4));
    EXPECT_EQ(cell_colours(box.picture, col, 6), std::make_pair(1, 2));
    EXPECT_EQ(cell_colours(box.picture, col, 7), std::make_pair(3, 4));
  }
  for (int col = 50; col < 53; ++col) {
    EXPECT_EQ(cell_colours(box.picture, col, 4), std::make_pair(3, 4));
    EXPECT_EQ(cell_colours(box.picture, col, 5), std::make_pair(1, 2));
    EXPECT_EQ(cell_colours(box.picture, col, 6), std::make_pair(1, 2));
  }
}

TEST(VhpRegions, TwoRowSeedOverAPatternCellPaintsNothing) {
  // Neither seed has a region cell below it; both records paint nothing, the first still
  // caches its new tiles, and the second sweep gives each cell an index.
  Marks marks(100);
  marks.rect(10, 5, 2, 1);
  PictureBox box;
  ASSERT_EQ(decode(region_file(k200x16, 8, marks,
                               [](VhpWriter& w) {
                                 w.two_row_record(fresh(tile_of(7, 8)), fresh(tile_of(9, 10)));
                                 w.two_row_record(cached(1), cached(2));
                                 w.leftover_index(2);
                                 w.leftover_index(1);
                               }),
                   box),
            "");
  EXPECT_EQ(cell_colours(box.picture, 10, 5), std::make_pair(9, 10));
  EXPECT_EQ(cell_colours(box.picture, 11, 5), std::make_pair(7, 8));
  EXPECT_EQ(cell_colours(box.picture, 10, 6), std::make_pair(15, 15));
}

TEST(VhpRegions, TwoRowUnitOnTheLastRowPaintsBelowThePicture) {
  for (const uint8_t header : {k200x16, k400x16}) {
    const int rows = (header & vhp_test::kFullHeight) ? 200 : 100;
    Marks marks(rows);
    marks.rect(60, rows - 1, 2, 1);
    PictureBox box;
    ASSERT_EQ(decode(region_file(header, 8, marks,
                                 [](VhpWriter& w) {
                                   w.two_row_record(fresh(tile_of(11, 12)), fresh(tile_of(13, 14)));
                                 }),
                     box),
              "");
    EXPECT_EQ(cell_colours(box.picture, 61, rows - 1), std::make_pair(11, 12));
    EXPECT_EQ(cell_colours(box.picture, 61, rows), std::make_pair(13, 14));  // pixel rows 2*rows on
    EXPECT_EQ(cell_colours(box.picture, 62, rows), std::make_pair(0, 0));
  }
}

TEST(VhpRegions, ThreePlaneTilesHaveThreeBytesAndLeavePlaneThree) {
  Marks marks(100);
  marks.rect(0, 0, 2, 1);
  marks.rect(0, 2, 2, 1);
  PictureBox box;
  ASSERT_EQ(decode(region_file(0x00, 8, marks,
                               [](VhpWriter& w) {
                                 w.new_record(tile_of(13, 5));  // 13: plane 3 byte not sent
                                 w.new_record(tile_of(6, 3));
                               }),
                   box),
            "");
  EXPECT_EQ(cell_colours(box.picture, 1, 0), std::make_pair(5, 5));
  EXPECT_EQ(cell_colours(box.picture, 1, 2), std::make_pair(6, 3));
  for (std::size_t i = 0; i < kPlaneBytes; ++i) ASSERT_EQ(box.picture.planes[3][i], 0) << i;
}

TEST(VhpRegions, UnitTestsAndIsolation) {
  vhp_test::OpenDecoder in({}, 3);
  auto& map = in.d->cell_map;
  map[0 * 160 + 5] = 1;
  map[1 * 160 + 5] = 2;
  map[2 * 160 + 7] = 1;
  map[1 * 160 + 9] = 1;
  map[2 * 160 + 9] = 1;
  in.d->unit_rows = 1;
  EXPECT_EQ(vhp::cell_test(*in.d, 5, 0), 1);
  in.d->unit_rows = 2;
  EXPECT_EQ(vhp::cell_test(*in.d, 5, 0), 0);  // 1 above 2
  EXPECT_EQ(vhp::cell_test(*in.d, 9, 1), 1);
  EXPECT_EQ(vhp::cell_test(*in.d, 7, 2), 1);    // last row: the cell alone
  EXPECT_FALSE(vhp::is_isolated(*in.d, 5, 0));  // a painted neighbour counts
  EXPECT_TRUE(vhp::is_isolated(*in.d, 7, 2));
  EXPECT_TRUE(vhp::is_isolated(*in.d, 0, 0));  // edges are no neighbours
  EXPECT_FALSE(vhp::is_isolated(*in.d, 9, 2));
}

}  // namespace

/*
 * Exercises the planar picture record: four bit planes of 80-byte rows, expanded into one colour
 * index per pixel, with plane n supplying bit n. The tests take a ready picture from PictureBox,
 * write bits into its planes directly or through store_into, and read them back with
 * plane_row_to_indices. Separate tests cover allocation that stops part way and the rule on aspect
 * values.
 */
#include "front/picture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "tests/support/pictures.h"

namespace {

TEST(Picture, AllocGivesZeroedRecordAndBlocks) {
  PictureBox box;
  const Picture& p = box.picture;
  EXPECT_EQ(p.width, 0);
  EXPECT_EQ(p.aspect_y, 0);
  for (const auto& entry : p.palette)
    for (auto byte : entry) EXPECT_EQ(byte, 0);
  std::array<uint8_t, 640> row;
  // Filling with 0xEE first means a zero found below was written by the expansion and not left
  // over from the array.
  row.fill(0xEE);
  plane_row_to_indices(p, 0, 408, 640, row.data());
  for (auto index : row) ASSERT_EQ(index, 0);
}

// Fails the fourth request only: the first three blocks stay attached.
void* fail_fourth(std::size_t bytes) {
  static int calls = 0;
  return (++calls % 4 == 0) ? nullptr : std::calloc(1, bytes);
}

TEST(Picture, AllocReportsAMissingBlock) {
  Picture p{};
  EXPECT_EQ(picture_alloc(p, fail_fourth), -1);
  EXPECT_NE(p.planes[0], nullptr);
  EXPECT_NE(p.planes[2], nullptr);
  EXPECT_EQ(p.planes[3], nullptr);
  // Freeing has to cope with a record whose last plane is null, and it must clear the pointers it
  // released.
  picture_free(p);
  EXPECT_EQ(p.planes[0], nullptr);
}

TEST(Picture, RowExpansion) {
  PictureBox box;
  Picture& p = box.picture;
  p.planes[2][0] = 0x80;                   // pixel 0: colour 4
  p.planes[0][1] = p.planes[3][1] = 0x01;  // pixel 15: planes 0 and 3, colour 9
  p.planes[1][80 * 399 + 79] = 0xFF;       // last byte of row 399 in the first 32000
  std::array<uint8_t, 648> row{};

  plane_row_to_indices(p, 0, 0, 16, row.data());
  EXPECT_EQ((std::vector<uint8_t>(row.begin(), row.begin() + 16)),
            (std::vector<uint8_t>{4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}));

  std::array<uint8_t, 648> from_seven{};
  plane_row_to_indices(p, 7, 0, 16, from_seven.data());  // x rounds down to 0
  EXPECT_EQ(row, from_seven);
  plane_row_to_indices(p, 8, 0, 8, row.data());  // starts at the second byte
  EXPECT_EQ(row[7], 9);

  row.fill(0xEE);
  // The count is cut to whole bytes of eight pixels, so 647 becomes 640 and the guard value at
  // index 640 survives.
  plane_row_to_indices(p, 0, 399, 647, row.data());  // 647 gives 640 bytes
  EXPECT_EQ(row[631], 0);
  EXPECT_EQ(row[632], 2);
  EXPECT_EQ(row[639], 2);
  EXPECT_EQ(row[640], 0xEE);
}

TEST(Picture, ExpansionMatchesEveryPixel) {
  PictureBox box;
  const IndexedPicture source = random_picture(7);
  store_into(source, box.picture);
  std::array<uint8_t, 640> row{};
  for (int y = 0; y < 400; ++y) {
    plane_row_to_indices(box.picture, 0, static_cast<int16_t>(y), 640, row.data());
    for (int x = 0; x < 640; ++x) ASSERT_EQ(row[x], source.at(x, y)) << x << "," << y;
  }
}

TEST(Picture, TallPixelRule) {
  struct Case {
    int16_t aspect_x, aspect_y;
    bool tall;
  };
  // 2:3 is only 1.5 times and is not tall. A zero on either side or mixed signs is not tall
  // either, while -1:-2 has the ratio 2 and is.
  for (const Case c :
       {Case{1, 2, true}, Case{1, 3, true}, Case{0, 2, false}, Case{2, 0, false}, Case{2, 3, false},
        Case{1, 1, false}, Case{-1, -2, true}, Case{-1, 2, false}}) {
    Picture p{};
    p.aspect_x = c.aspect_x;
    p.aspect_y = c.aspect_y;
    EXPECT_EQ(has_tall_pixels(p), c.tall) << c.aspect_x << ":" << c.aspect_y;
  }
}

}  // namespace

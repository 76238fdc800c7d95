// The KTY decoder called directly: round trips through the test encoder, and what only the
// plane blocks show (untouched rows and plane 3, nothing written past the grid, the palette).
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "front/decode_error.h"
#include "front/driver.h"
#include "kty/kty.h"
#include "kty/kty_internal.h"
#include "tests/support/files.h"
#include "tests/support/kty_encoder.h"
#include "tests/support/pictures.h"

namespace {

// Writes the bytes to a file and decodes it into `box`.
void decode_bytes(const Bytes& file, PictureBox& box) {
  TempDir dir;
  write_file(dir / "in.kty", file);
  ASSERT_EQ(kty::load_picture(box.picture, (dir / "in.kty").c_str()), 0);
}

bool all_bytes_are(const uint8_t* block, std::size_t from, std::size_t to, uint8_t value) {
  for (std::size_t i = from; i < to; ++i)
    if (block[i] != value) return false;
  return true;
}

struct RoundTrip {
  const char* name;
  IndexedPicture source;
  KtyEncodeOptions options;
};

TEST(KtyDecoder, RoundTripsPixelByPixel) {
  const RoundTrip cases[] = {
      {"card 200", test_card(200, 8), {}},
      {"card 400", test_card(400, 8), {}},
      {"random 200", random_picture(11, 200, 8), {}},
      {"random 400", random_picture(12, 400, 8), {}},
      {"random 400, tail only", random_picture(13, 400, 8), {.groups = false}},
      {"card 400, groups of one cell", test_card(400, 8), {.min_cells = 1}},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.name);
    PictureBox box;
    decode_bytes(encode_kty(c.source, c.options), box);
    const Picture& p = box.picture;
    EXPECT_EQ(p.width, 640);
    ASSERT_EQ(p.height, c.source.height);
    EXPECT_EQ(p.aspect_x, c.source.height == 200 ? 1 : 0);
    EXPECT_EQ(p.aspect_y, c.source.height == 200 ? 2 : 0);
    EXPECT_EQ(p.origin_x, 0);
    EXPECT_EQ(p.origin_y, 0);
    IndexedPicture want = c.source;
    want.palette = kty_palette();
    const IndexedPicture got = indices_of(p);
    EXPECT_EQ(got.palette, want.palette);
    for (int y = 0; y < want.height; ++y)
      for (int x = 0; x < 640; ++x) ASSERT_EQ(got.at(x, y), want.at(x, y)) << x << "," << y;
  }
}

// The encoder really uses groups for the card: far fewer bytes than a tail of every cell.
TEST(KtyDecoder, EncoderGroupsSharedPatterns) {
  EXPECT_LT(encode_kty(test_card(400, 8)).size(), 16000u * 6 / 2);
  EXPECT_EQ(encode_kty(random_picture(3, 200, 8), {.groups = false}).size(), 1u + 16000 * 3);
}

TEST(KtyDecoder, EmptyFilePaintsColourSevenInTheFirst200RowsOnly) {
  PictureBox box;
  decode_bytes({}, box);
  const Picture& p = box.picture;
  EXPECT_EQ(p.height, 200);
  EXPECT_EQ(p.aspect_x, 1);
  EXPECT_EQ(p.aspect_y, 2);
  for (int k = 0; k < 3; ++k) {
    EXPECT_TRUE(all_bytes_are(p.planes[k], 0, 200 * 80, 0xFF)) << k;
    EXPECT_TRUE(all_bytes_are(p.planes[k], 200 * 80, kPlaneBytes, 0)) << k;
  }
  EXPECT_TRUE(all_bytes_are(p.planes[3], 0, kPlaneBytes, 0));
}

TEST(KtyDecoder, FixedPaletteAndPlaneThreeUntouched) {
  PictureBox box;
  decode_bytes(encode_kty(test_card(400, 8)), box);
  const Palette want = kty_palette();
  EXPECT_EQ(box.picture.palette, want);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(box.picture.palette[i + 8], box.picture.palette[i]);
  EXPECT_TRUE(all_bytes_are(box.picture.planes[3], 0, kPlaneBytes, 0));
}

// Cells past the grid's right or bottom edge, from a damaged file, are neither marked nor
// painted: no plane byte after row 399 changes, and no cell wraps onto the next grid row.
TEST(KtyDecoder, CellsOutsideTheGridAreSkipped) {
  const Bytes pattern = {0x12, 0x48, 0x9C, 0x5A, 0xC3, 0x96};
  KtyFile file;
  file.group(2, pattern)
      .rectangle(16000, 159, 255)  // starts on row 100
      .column_run(0x3FFF, 255)     // the largest start position: row 102
      .row_run(kty_position(150, 99), 255)
      .end()
      .point(160, 0)  // would be (0, 1) if it wrapped
      .point(0, 100)
      .point(200, 254)
      .end()
      .end();
  PictureBox box;
  decode_bytes(file.bytes, box);
  const Picture& p = box.picture;
  ASSERT_EQ(p.height, 400);
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(all_bytes_are(p.planes[k], 32000, kPlaneBytes, 0)) << k;
  // The tail (all 255 here, the file has ended) painted cell (0, 1) and every cell of row 99
  // left of the run; the run's cells 150 to 159 carry the group's pattern.
  IndexedPicture want(640, 400);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 160; ++x) kty_paint_cell(want, x, y, 4, Bytes(6, 0xFF));
  for (int x = 150; x < 160; ++x) kty_paint_cell(want, x, 99, 4, pattern);
  EXPECT_EQ(indices_of(p).pixels, want.pixels);
}

void* no_memory(std::size_t) { return nullptr; }

TEST(KtyDecoder, NoStreamBufferIsOutOfMemory) {
  TempDir dir;
  write_file(dir / "in.kty", {});
  PictureBox box;
  try {
    kty::load_picture_using(box.picture, (dir / "in.kty").c_str(), no_memory);
    FAIL() << "no error";
  } catch (const DecodeError& error) {
    EXPECT_EQ(error.message, "[KTY-DECODER] Out of memory.\n");
    EXPECT_TRUE(error.cannot_decode);
  }
}

// The whole run as the user sees it when the buffer is missing: the decoder's line, the
// driver's line, status 1 and no output file.
int16_t load_without_buffer(Picture& picture, const char* path) {
  return kty::load_picture_using(picture, path, no_memory);
}

TEST(KtyDecoder, OutOfMemoryRunEndsWithCannotDecode) {
  TempDir dir;
  write_file(dir / "in.kty", {0, 1, 2, 255, 255, 255});
  std::string in = dir / "in.kty", out = dir / "out.djp";
  std::string name = "gavrel", command = "TO_DJP";
  char* argv[] = {name.data(), command.data(), in.data(), out.data(), nullptr};
  const Program program{.usage = "usage\n", .load_picture = load_without_buffer};
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  const int status = run_program(program, 4, argv);
  std::fflush(stdout);
  const std::string text = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(text, "gavrel : (TO_DJP) " + in + " -> " + out +
                      "\n[KTY-DECODER] Out of memory.\nCannot decode file " + in + ".\n");
  EXPECT_FALSE(file_exists(out));
}

}  // namespace

namespace {

// Rectangles of every edge parity, overlapping, in groups of both cell heights: each cell
// shows the last group that covered it, exactly as painting cell by cell gives.
TEST(KtyDecoder, RectanglesPaintLikeTheirCellsOneByOne) {
  struct Rect {
    uint8_t mode;
    int x0, y0, x1, y1;
  };
  const Rect rects[] = {{0, 0, 0, 159, 99}, {0, 1, 3, 6, 9},   {2, 2, 2, 7, 4},
                        {0, 3, 5, 3, 20},   {2, 10, 1, 11, 1}, {2, 151, 90, 200, 99}};
  KtyFile file;
  IndexedPicture want(640, 400);
  for (std::size_t i = 0; i < std::size(rects); ++i) {
    const Rect& r = rects[i];
    const int cell_rows = r.mode == 0 ? 2 : 4;
    Bytes pattern;
    for (int b = 0; b < (r.mode == 0 ? 3 : 6); ++b)
      pattern.push_back(static_cast<uint8_t>(37 * (i + 1) + 11 * b));
    file.group(r.mode, pattern)
        .rectangle(kty_position(r.x0, r.y0), static_cast<uint8_t>(r.x1), static_cast<uint8_t>(r.y1))
        .end()
        .end();
    for (int y = r.y0; y <= std::min(r.y1, 99); ++y)
      for (int x = r.x0; x <= std::min(r.x1, 159); ++x)
        kty_paint_cell(want, x, y, cell_rows, pattern);
  }
  file.end();  // the first rectangle covered every cell: no tail
  PictureBox box;
  decode_bytes(file.bytes, box);
  ASSERT_EQ(box.picture.height, 400);
  const IndexedPicture got = indices_of(box.picture);
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 640; ++x) ASSERT_EQ(got.at(x, y), want.at(x, y)) << x << "," << y;
}

// A damaged file that repeats a whole-grid rectangle thousands of times still takes moments.
TEST(KtyDecoder, RepeatedWholeGridRectanglesStayCheap) {
  KtyFile file;
  file.group(2, Bytes(6, 0x5A));
  for (int i = 0; i < 30000; ++i) file.rectangle(kty_position(0, 0), 159, 99);
  file.end().end().end();
  // Processor time, so that other tests running beside this one do not count. Painting the
  // cells one by one took over 4 s here (over 30 s with the sanitizers); the spans take a
  // tenth of that.
#if defined(__SANITIZE_ADDRESS__)
  constexpr double kLimitSeconds = 15;
#else
  constexpr double kLimitSeconds = 2;
#endif
  const std::clock_t start = std::clock();
  PictureBox box;
  decode_bytes(file.bytes, box);
  EXPECT_LT(static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC, kLimitSeconds);
  EXPECT_EQ(pixel_of(box.picture, 0, 0), 0);  // row masks 0101 in planes 0 to 2
  EXPECT_EQ(pixel_of(box.picture, 1, 0), 7);
}

}  // namespace

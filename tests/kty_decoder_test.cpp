// The KTY decoder called directly: round trips through the test encoder, and what only the
// plane blocks show (untouched rows and plane 3, nothing written past the grid, the palette).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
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
  // cells one by one took over 4 s here (over 30 s with the sanitizers); painting each
  // record's rows a tenth of that; now each record after the first costs a look-up.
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

namespace {

// Damaged files whose records overlap over and over, in groups of both cell heights, long
// enough that the decoder keeps records back and paints them in batches: each must give the
// picture that painting every cell in file order gives.
struct RecordStream {
  const char* name;
  int groups;
  int records_per_group;  // up to this many, at random
  int largest_side;       // of a rectangle, in cells
  bool cut;               // the file stops part way
  bool whole_grid_first;  // a group of whole-grid rectangles first: the records wait at once
};

Bytes random_records(const RecordStream& s, uint32_t seed) {
  std::mt19937 random(seed);
  auto below = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  auto coordinate = [&](int from, int limit) {
    return static_cast<uint8_t>(std::min(from + below(s.largest_side), limit));
  };
  KtyFile file;
  if (s.whole_grid_first) {
    file.group(2, {1, 2, 3, 4, 5, 6});
    for (int i = 0; i < 3; ++i) file.rectangle(0, 159, 99);
    file.end().end();
  }
  for (int g = 0; g < s.groups; ++g) {
    const uint8_t modes[] = {0, 1, 2, 9};
    const uint8_t mode = modes[below(4)];
    Bytes pattern(mode < 2 ? 3 : 6);
    for (auto& b : pattern) b = static_cast<uint8_t>(random());
    file.group(mode, pattern);
    for (int r = 1 + below(s.records_per_group); r > 0; --r) {
      const int x = below(160), y = below(104);  // now and then a start past the grid
      const unsigned start = kty_position(x, 0) + static_cast<unsigned>(y * 160);
      switch (below(4)) {
        case 0:
          file.rectangle(start, coordinate(x, 254), coordinate(y, 254));
          break;
        case 1:  // 0xC0 with the top start bits all set would be 255, the list's end
          file.column_run(start, coordinate(y, 254), start < 0x3F00 && below(2) ? 0xC0 : 0x80);
          break;
        case 2:
          file.row_run(start, coordinate(x, 254));
          break;
        default:  // may end left of or above its start: no cell
          file.rectangle(start, coordinate(std::max(x - 2, 0), 254),
                         coordinate(std::max(y - 2, 0), 254));
      }
    }
    file.end();
    for (int p = below(4); p > 0; --p)
      file.point(static_cast<uint8_t>(below(170)), static_cast<uint8_t>(below(110)));
    file.end();
  }
  file.end();
  for (int i = 0; i < 16000 * 6; ++i) file.bytes.push_back(static_cast<uint8_t>(random()));
  if (s.cut)
    file.bytes.resize(static_cast<std::size_t>(below(static_cast<int>(file.bytes.size()))));
  return file.bytes;
}

TEST(KtyDecoder, OverlappingRecordsPaintLikeEveryCellInFileOrder) {
  constexpr int kGroups = static_cast<int>(kty::kBatchGroups);
  constexpr int kRecords = static_cast<int>(kty::kBatchRecords);
  const RecordStream streams[] = {
      {"a few groups of large rectangles", 12, 6, 160, false, false},
      {"more groups than a batch holds", kGroups + 2000, 1, 3, false, true},
      {"more records than a batch holds", 3, kRecords, 2, false, true},
      {"groups of single cells and small runs", 3000, 3, 2, true, false},
      {"cut part way", 400, 40, 40, true, true},
  };
  for (const RecordStream& s : streams) {
    for (uint32_t seed = 1; seed <= 2; ++seed) {
      SCOPED_TRACE(std::string(s.name) + ", seed " + std::to_string(seed));
      const Bytes file = random_records(s, seed);
      const IndexedPicture want = kty_paint_reference(file);
      PictureBox box;
      decode_bytes(file, box);
      ASSERT_EQ(box.picture.height, want.height);
      const IndexedPicture got = indices_of(box.picture);
      for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < 640; ++x) ASSERT_EQ(got.at(x, y), want.at(x, y)) << x << "," << y;
    }
  }
}

// The record that finds the batch full starts the next batch, which is painted in its turn,
// and the records after it wait behind it: one painted at once would come out under it.
TEST(KtyDecoder, RecordsAfterAFullBatchKeepTheirOrder) {
  const Bytes a = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, b = {0xAA, 0x99, 0x88, 0x77, 0x66, 0x55};
  KtyFile file;
  file.group(2, Bytes(6, 0xF0));
  for (int i = 0; i < 3; ++i) file.rectangle(0, 159, 99);  // more than is painted at once
  file.end().end().group(2, a).end();
  for (std::size_t i = 1; i < kty::kBatchRecords; ++i) file.point(5, 5);  // the batch is full
  file.point(9, 9).point(7, 7).end().group(2, b).end().point(7, 7).end().end();
  const IndexedPicture want = kty_paint_reference(file.bytes);
  PictureBox box;
  decode_bytes(file.bytes, box);
  EXPECT_TRUE(indices_of(box.picture) == want);
}

// The reference itself, on what the encoder makes: it gives the pictures back.
TEST(KtyDecoder, ReferencePainterGivesEncodedPicturesBack) {
  for (const int height : {200, 400}) {
    IndexedPicture card = test_card(height, 8);
    card.palette = kty_palette();
    EXPECT_EQ(kty_paint_reference(encode_kty(card)), card) << height;
  }
}

// The bound counts the bytes the decoder reads, not the file's size: a picture followed by
// any amount of other bytes still decodes, and a file that needs every byte up to the bound
// decodes, but one that needs a byte past it is refused. So is a file that reports a read
// error, here a folder; an empty file is no error.
TEST(KtyDecoder, ReadErrorsAndInputPastTheBoundAreRefused) {
  Bytes card_then_more = encode_kty(test_card(400, 8));
  card_then_more.resize(kty::kMaxInputBytes + 100, 0);
  Bytes zeros_up_to_bound(kty::kMaxInputBytes, 0);
  Bytes zeros_past_bound(kty::kMaxInputBytes + 1, 0);
  struct Case {
    const char* name;
    const Bytes* file;  // null: a folder
    int16_t result;
  };
  const Bytes empty;
  const Case cases[] = {
      {"picture, then more than the bound", &card_then_more, 0},
      {"zeros up to the bound", &zeros_up_to_bound, 0},
      {"zeros past the bound", &zeros_past_bound, -1},
      {"empty file", &empty, 0},
      {"folder", nullptr, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.file != nullptr)
      write_file(dir / "in.kty", *c.file);
    else
      std::filesystem::create_directory(dir / "in.kty");
    PictureBox box;
    EXPECT_EQ(kty::load_picture(box.picture, (dir / "in.kty").c_str()), c.result);
  }
}

}  // namespace

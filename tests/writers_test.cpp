/*
 * Runs the DJP, BMP and PMT writers on pictures with known pixels and compares the files they
 * leave, byte by byte, with what the source picture calls for. The fixture keeps one picture in
 * two forms: source holds plain colour indices as the expectation, and box holds the planes the
 * writers read. A test loads first, then adjusts the picture, then writes and slices the file at
 * fixed offsets. A change to source reaches the writers only after it is stored into box again.
 * The failure tests call the writers directly, since they need a sink, path or picture of their
 * own.
 */
#include "front/writers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/pictures.h"

namespace {

using Writer = int16_t (*)(Sink&, const Picture&, const char*, int);

// Copies n bytes from offset from without a bounds check, so the tests assert the file's size
// before slicing rows.
Bytes slice(const Bytes& bytes, std::size_t from, std::size_t n) {
  return Bytes(bytes.begin() + from, bytes.begin() + from + n);
}

uint32_t le32(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
// The result is unsigned, so a stored -2 reads as 0xFFFE.
unsigned le16(const Bytes& b, std::size_t at) { return b[at] | b[at + 1] << 8; }

// A known picture in a box, written by one writer into a temporary file.
struct Written {
  int16_t result;
  // Empty both for an empty file and for none at all; result tells what the writer reported.
  Bytes file;
};

class WriterTest : public ::testing::Test {
 protected:
  // The height is also the random seed, so every load(200) gives the same pixels and cases differ
  // only by aspect. The default 0:0 stands for no aspect.
  void load(int height, int16_t aspect_x = 0, int16_t aspect_y = 0) {
    source = random_picture(static_cast<uint32_t>(height), height);
    store_into(source, box.picture);
    box.picture.aspect_x = aspect_x;
    box.picture.aspect_y = aspect_y;
  }
  // Each call has a fresh Sink but the same path, so a second write replaces the first file. The
  // contents are read back at once and outlive that.
  Written write(Writer writer, int line_doubling) {
    Sink sink;
    const std::string path = dir / "out";
    const int16_t result = writer(sink, box.picture, path.c_str(), line_doubling);
    return {result, file_exists(path) ? read_file(path) : Bytes{}};
  }

  TempDir dir;
  PictureBox box;
  IndexedPicture source;
};

TEST_F(WriterTest, DjpHeaderPaletteAndPixels) {
  load(400);
  // Only box is changed, as this test checks the colour by its literal bytes. Blue alone shows the
  // component order: colour 1 starts at 12 + 3 = 15.
  box.picture.palette[1] = {0x00, 0x00, 0xF0};
  const Written w = write(write_djp, 0);
  ASSERT_EQ(w.result, kWritten);
  // 780 is 12 header bytes, 48 for the 16 colours and 720 zeros, which fill the palette up to 256
  // colours.
  ASSERT_EQ(w.file.size(), 780u + 640 * 400);
  // Sizes are little-endian: 0x80 0x02 is 640 and 0x90 0x01 is 400.
  EXPECT_EQ(slice(w.file, 0, 12),
            (Bytes{0x44, 0x4A, 0x35, 0x30, 0x35, 0x4A, 0x80, 0x02, 0x90, 0x01, 0x00, 0x00}));
  EXPECT_EQ(slice(w.file, 15, 3), (Bytes{0x00, 0x00, 0xF0}));
  EXPECT_EQ(slice(w.file, 60, 720), Bytes(720, 0));
  EXPECT_EQ(slice(w.file, 780, 640 * 400), source.pixels);
}

// Rows in the file and whether each picture row appears twice, for every writer, by the
// aspect and the doubling request.
TEST_F(WriterTest, RowDoublingFollowsTheTallPixelRule) {
  struct Case {
    int16_t aspect_x, aspect_y;
    int doubling;
    int rows;
  };
  // Rows double only when asked for and when pixels are tall enough: 1:2 and 1:3 qualify, while
  // 2:3, at one and a half, and 0:0 keep 200 rows despite the request.
  const Case cases[] = {
      {1, 2, 1, 400}, {1, 2, 0, 200}, {0, 0, 1, 200}, {1, 3, 1, 400}, {2, 3, 1, 200}};
  for (const Case& c : cases) {
    load(200, c.aspect_x, c.aspect_y);
    SCOPED_TRACE(testing::Message() << c.aspect_x << ":" << c.aspect_y << " -a " << c.doubling);
    const Written djp = write(write_djp, c.doubling);
    const Written pmt = write(write_pmt, c.doubling);
    const Written bmp = write(write_bmp, c.doubling);
    ASSERT_EQ(djp.file.size(), 780u + 640 * c.rows);
    ASSERT_EQ(pmt.file.size(), 832u + 640 * c.rows);
    ASSERT_EQ(bmp.file.size(), 118u + 320 * c.rows);
    EXPECT_EQ(le16(djp.file, 8), static_cast<unsigned>(c.rows));
    EXPECT_EQ(le16(pmt.file, 6), static_cast<unsigned>(c.rows));
    EXPECT_EQ(le32(bmp.file, 22), static_cast<uint32_t>(c.rows));
    EXPECT_EQ(le32(bmp.file, 2), 118u + 320 * c.rows);
    // 1 or 2. When it is 2, file rows 4 and 5 both map to picture row 2. BMP rows are left out of
    // this loop because they are packed and run bottom-up.
    const int repeat = c.rows / 200;
    for (int r = 0; r < c.rows; ++r) {
      const Bytes want(source.pixels.begin() + (r / repeat) * 640,
                       source.pixels.begin() + (r / repeat + 1) * 640);
      ASSERT_EQ(slice(djp.file, 780 + 640 * r, 640), want) << "DJP row " << r;
      ASSERT_EQ(slice(pmt.file, 832 + 640 * r, 640), want) << "PMT row " << r;
    }
  }
}

TEST_F(WriterTest, BmpHeaderColourTableAndBottomUpRows) {
  load(400);
  source.palette[2] = {0xF0, 0x00, 0x00};
  // Pixel 1 is the low nibble of the row's first byte and pixel 2 the high nibble of the second,
  // so the two values show the packing order.
  source.at(1, 0) = 1;
  source.at(2, 0) = 15;
  store_into(source, box.picture);

  const Written w = write(write_bmp, 0);
  ASSERT_EQ(w.result, kWritten);
  ASSERT_EQ(w.file.size(), 118u + 320 * 400);
  // The size field 0x0001F476 is 128118, which is 118 + 320 * 400. After it come the pixel offset
  // 118, the info header size 40, then 640, 400, one plane and 4 bits per pixel.
  Bytes header = {0x42, 0x4D, 0x76, 0xF4, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                  0x76, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x80, 0x02,
                  0x00, 0x00, 0x90, 0x01, 0x00, 0x00, 0x01, 0x00, 0x04, 0x00};
  // Leaves compression, image size and both resolutions at 0; the two counts of 16 colours then
  // complete the 54 bytes.
  header.resize(46, 0);
  for (const uint8_t byte : {0x10, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00})
    header.push_back(byte);
  EXPECT_EQ(slice(w.file, 0, 54), header);
  // Colour 2 lies at 54 + 2 * 4 = 62. BMP stores blue, green, red and a zero byte, so red ends up
  // third.
  EXPECT_EQ(slice(w.file, 62, 4), (Bytes{0x00, 0x00, 0xF0, 0x00}));
  // The last row of the file is picture row 0: pixels 1 and 2 pack into 0x?1 and 0xF?.
  const std::size_t top = 118 + 320 * 399;
  EXPECT_EQ(w.file[top], (source.at(0, 0) << 4) | 1);
  EXPECT_EQ(w.file[top + 1], 0xF0 | source.at(3, 0));
  for (int r = 0; r < 400; ++r) {
    for (int k = 0; k < 320; ++k) {
      const int y = 399 - r;
      ASSERT_EQ(w.file[118 + 320 * r + k], (source.at(2 * k, y) << 4) | source.at(2 * k + 1, y));
    }
  }
}

TEST_F(WriterTest, BmpResolutionCarriesTheAspectOnlyWithoutDoubling) {
  struct Case {
    int16_t aspect_x, aspect_y;
    int doubling;
    uint32_t x_res, y_res;
  };
  // The resolution is a fixed pair, not worked out from the aspect: 1:3 gets the same 4000 and
  // 2000 as 1:2. An aspect of 2:3 gets none, just as it gets no doubling.
  for (const Case c : {Case{1, 2, 0, 4000, 2000}, Case{1, 2, 1, 0, 0}, Case{1, 3, 0, 4000, 2000},
                       Case{2, 3, 0, 0, 0}, Case{0, 0, 0, 0, 0}}) {
    load(200, c.aspect_x, c.aspect_y);
    const Written w = write(write_bmp, c.doubling);
    EXPECT_EQ(le32(w.file, 38), c.x_res) << c.aspect_x << ":" << c.aspect_y;
    EXPECT_EQ(le32(w.file, 42), c.y_res) << c.aspect_x << ":" << c.aspect_y;
  }
}

TEST_F(WriterTest, PmtHeaderFields) {
  load(400);
  Written w = write(write_pmt, 0);
  ASSERT_EQ(w.file.size(), 832u + 640 * 400);
  EXPECT_EQ(slice(w.file, 0, 24),
            (Bytes{0x50, 0x6D, 0x04, 0x00, 0x80, 0x02, 0x90, 0x01, 0x00, 0x00, 0x00, 0x00,
                   0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(slice(w.file, 24, 40), Bytes(40, 0));
  // Reads the 16 colours as 48 consecutive bytes, which works because the nested arrays lie in
  // memory without gaps.
  EXPECT_EQ(slice(w.file, 64, 48),
            Bytes(source.palette.data()->data(), source.palette.data()->data() + 48));

  struct Case {
    int16_t aspect_x, aspect_y;
    int doubling;
    unsigned field_x, field_y;
  };
  // Doubling turns 1:2 into 1:1. A request that doubles nothing leaves 2:3 as it is, and a zero is
  // replaced by 1 on its own, so 3:0 becomes 3:1.
  for (const Case c :
       {Case{1, 2, 0, 1, 2}, Case{1, 2, 1, 1, 1}, Case{2, 3, 1, 2, 3}, Case{3, 0, 0, 3, 1}}) {
    load(200, c.aspect_x, c.aspect_y);
    w = write(write_pmt, c.doubling);
    EXPECT_EQ(le16(w.file, 16), c.field_x) << c.aspect_x << ":" << c.aspect_y;
    EXPECT_EQ(le16(w.file, 18), c.field_y) << c.aspect_x << ":" << c.aspect_y;
  }
}

TEST_F(WriterTest, PmtPositionAndExtraValue) {
  load(200, 1, 2);
  box.picture.origin_y = 10;
  box.picture.pmt_extra = -2;
  const Written w = write(write_pmt, 1);
  // The position is doubled along with the rows, 10 becoming 20, while the extra value is stored
  // as it is.
  EXPECT_EQ(le16(w.file, 10), 20u);
  EXPECT_EQ(le16(w.file, 12), 0xFFFEu);
  // Rows are still read from plane row 10 on.
  EXPECT_EQ(slice(w.file, 832, 640), slice(source.pixels, 640 * 10, 640));
  EXPECT_EQ(slice(w.file, 832 + 640, 640), slice(source.pixels, 640 * 10, 640));
}

// Where the output goes wrong: each writer's result, and what is left on disk.
TEST_F(WriterTest, OutputFailures) {
  load(400);
  for (const Writer writer : {write_djp, write_bmp, write_pmt}) {
    Sink sink;
    const std::string missing = dir / "no/such/dir/out";
    EXPECT_EQ(writer(sink, box.picture, missing.c_str(), 0), kNotCreated);
    EXPECT_FALSE(file_exists(missing));

    // On Linux this device opens normally and then fails writes for lack of space, so the error
    // comes after the file was opened.
    EXPECT_EQ(writer(sink, box.picture, "/dev/full", 0), kWriteFailed);

    Sink starved;
    // With no buffer to be had, the writer must give up before it creates the file.
    starved.obtain_buffer = [](std::size_t) -> void* { return nullptr; };
    const std::string path = dir / "starved";
    EXPECT_EQ(writer(starved, box.picture, path.c_str(), 0), kNoOutputBuffer);
    EXPECT_FALSE(file_exists(path));
  }
}

// A picture the planes cannot hold is refused before any file is made.
TEST_F(WriterTest, PictureOutsideTheLimitsIsRefused) {
  load(400);
  // 644 is wider than 640, 12 isn't a whole number of 8-pixel plane bytes, 0 is empty, and an
  // origin of 10 with 400 rows would end at row 409.
  for (const auto& change : std::vector<void (*)(Picture&)>{
           [](Picture& p) { p.width = 644; }, [](Picture& p) { p.width = 12; },
           [](Picture& p) { p.width = 0; }, [](Picture& p) { p.origin_y = 10; }}) {
    Picture picture = box.picture;
    change(picture);
    Sink sink;
    const std::string path = dir / "refused";
    EXPECT_EQ(write_bmp(sink, picture, path.c_str(), 0), kWriteFailed);
    EXPECT_FALSE(file_exists(path));
  }
  // The accepted counterpart: width 8 is one plane byte per row, and the file shrinks with it to
  // 780 + 3200 bytes.
  Picture narrow = box.picture;
  narrow.width = 8;
  narrow.origin_y = 8;  // rows 8 .. 407 lie inside the blocks
  Sink sink;
  EXPECT_EQ(write_djp(sink, narrow, (dir / "narrow").c_str(), 0), kWritten);
  EXPECT_EQ(read_file(dir / "narrow").size(), 780u + 8 * 400);
}

}  // namespace

#include "maki/maki_decoder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "front/decode_error.h"
#include "maki/maki.h"
#include "tests/support/maki_encoder.h"
#include "tests/support/pictures.h"

namespace {

// What one decoding gave: the DecodeError's text (empty on success) and the planes.
struct Outcome {
  std::string message;
  bool cannot_decode = false;
};

// Faults the hooks below put into one decoding.
struct Faults {
  int fail_read_at = 0;        // 1-based read request that fails, 0 for none
  int fail_obtain_at = 0;      // 1-based block request that gives null, 0 for none
  bool poison_blocks = false;  // fill new blocks with 0xA5 instead of leaving them as they are
};

// The decoder's hooks are plain function pointers, so what they record is kept here.
struct Recorder {
  Faults faults;
  std::vector<std::size_t> reads;     // count of every read request
  std::vector<std::size_t> obtained;  // size of every block request
};
Recorder recorder;

ssize_t recording_read(int fd, void* dest, std::size_t count) {
  recorder.reads.push_back(count);
  if (static_cast<int>(recorder.reads.size()) == recorder.faults.fail_read_at) {
    errno = EIO;
    return -1;
  }
  return ::read(fd, dest, count);
}

void* recording_obtain(std::size_t bytes) {
  recorder.obtained.push_back(bytes);
  if (static_cast<int>(recorder.obtained.size()) == recorder.faults.fail_obtain_at) return nullptr;
  void* block = std::malloc(bytes);
  if (block != nullptr && recorder.faults.poison_blocks) std::memset(block, 0xA5, bytes);
  return block;
}

// Decodes `file` into `box` through a context with the recording hooks.
Outcome decode(const Bytes& file, PictureBox& box, Faults faults = {}) {
  recorder = {faults, {}, {}};
  TempDir dir;
  write_file(dir / "in.mki", file);
  maki::MakiDecoder decoder;
  decoder.obtain_block = recording_obtain;
  decoder.read_direct = recording_read;
  try {
    EXPECT_EQ(maki::maki_load(decoder, box.picture, (dir / "in.mki").c_str()), 0);
  } catch (const DecodeError& error) {
    return {error.message, error.cannot_decode};
  }
  return {};
}

// Packed byte x of row y (pixels 2x and 2x + 1), read back from the planes.
uint8_t packed_byte(const Picture& picture, int x, int y) {
  return static_cast<uint8_t>(pixel_of(picture, 2 * x, y) << 4 | pixel_of(picture, 2 * x + 1, y));
}

IndexedPicture with_full_palette(IndexedPicture picture, uint8_t seed) {
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 3; ++c)
      picture.palette[i][c] = static_cast<uint8_t>(seed + 37 * i + 91 * c);
  return picture;
}

constexpr char kBadId[] = "[MKI-DECODER] Bad ID\n";
constexpr char kBadTile[] = "[MKI-DECODER] Unknown header. (Must be 'tile_size = 0')\n";
constexpr char kBadStart[] = "[MKI-DECODER] Unknown header. (Bad 'start_position')\n";
constexpr char kBadSize[] = "[MKI-DECODER] Unknown header.(Bad 'picture_size')\n";
constexpr char kBadFlagB[] = "[MKI-DECODER] Abnormal data.(Bad 'flag-B')\n";
constexpr char kBadPixels[] = "[MKI-DECODER] Abnormal data.(Bad 'Pixel-DATA')\n";
constexpr char kReadError[] = "[MKI-DECODER] read error\n";
constexpr char kNoMemory[] = "[MKI-DECODER] Out of memory.\n";

TEST(MakiDecode, RoundTripsEveryPixelOfBothVariants) {
  const IndexedPicture pictures[] = {
      with_full_palette(test_card(400, 16), 3),
      with_full_palette(random_picture(11), 200),  // nearly every byte stored: long streams
      random_picture(12, 400, 2),                  // two colours: many bytes repeat
  };
  for (const char variant : {'A', 'B'}) {
    for (const IndexedPicture& source : pictures) {
      PictureBox box;
      for (uint8_t* plane : box.picture.planes) std::memset(plane + 32000, 0xEE, 768);
      ASSERT_EQ(decode(maki_file(maki_encode(source, variant)), box).message, "");
      const Picture& p = box.picture;
      EXPECT_EQ(p.width, 640);
      EXPECT_EQ(p.height, 400);
      EXPECT_EQ(p.aspect_x, 0);
      EXPECT_EQ(p.aspect_y, 0);
      ASSERT_TRUE(indices_of(p) == source) << "variant " << variant;
      // Nothing is written past row 399.
      for (const uint8_t* plane : p.planes)
        for (int i = 32000; i < 32768; ++i) ASSERT_EQ(plane[i], 0xEE) << i;
    }
  }
}

TEST(MakiHeader, ChecksRunInOrderWithTheirMessages) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> change;
    const char* message;  // empty: accepted and decoded as variant A
  };
  const auto set = [](std::vector<std::pair<int, uint8_t>> bytes) {
    return [bytes](Bytes& f) {
      for (auto [offset, value] : bytes) f[offset] = value;
    };
  };
  const Case cases[] = {
      {"byte 7 is free", set({{7, 0x00}}), ""},
      {"byte 7 high", set({{7, 0xFF}}), ""},
      {"lower case", [](Bytes& f) { std::memcpy(f.data(), "maki01a", 7); }, kBadId},
      {"last letter lower", set({{6, 'a'}}), kBadId},
      {"seventh byte C", set({{6, 'C'}}), kBadId},
      {"byte 38", set({{38, 1}}), kBadTile},
      {"byte 39", set({{39, 1}}), kBadTile},
      {"byte 40", set({{40, 1}}), kBadStart},
      {"byte 43", set({{43, 1}}), kBadStart},
      {"640 x 200", set({{46, 0x00}, {47, 0xC8}}), kBadSize},
      {"little-endian size", set({{44, 0x80}, {45, 0x02}, {46, 0x90}, {47, 0x01}}), kBadSize},
      {"width 641", set({{45, 0x81}}), kBadSize},
      {"ID before tile_size", set({{6, 'C'}, {39, 1}}), kBadId},
      {"tile_size before start", set({{38, 1}, {41, 1}}), kBadTile},
      {"start before size", set({{42, 1}, {44, 0}}), kBadStart},
  };
  const IndexedPicture source = test_card(400, 16);
  const Bytes valid = maki_file(maki_encode(source, 'A'));
  for (const Case& c : cases) {
    Bytes file = valid;
    c.change(file);
    PictureBox box;
    EXPECT_EQ(decode(file, box).message, c.message) << c.name;
    if (*c.message == '\0') {
      EXPECT_TRUE(indices_of(box.picture) == source) << c.name;
    }
  }
}

TEST(MakiHeader, PaletteIsStoredGreenRedBlue) {
  MakiParts parts = maki_blank('B');
  const uint8_t stored[][3] = {{0x10, 0x20, 0x30}, {0xFF, 0xFF, 0xFF}, {0x01, 0x80, 0xFE}};
  for (int i = 0; i < 3; ++i) std::memcpy(&parts.header[48 + 3 * (13 + i)], stored[i], 3);
  PictureBox box;
  ASSERT_EQ(decode(maki_file(parts), box).message, "");
  const auto& palette = box.picture.palette;
  EXPECT_EQ(palette[13], (std::array<uint8_t, 3>{0x20, 0x10, 0x30}));
  EXPECT_EQ(palette[14], (std::array<uint8_t, 3>{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(palette[15], (std::array<uint8_t, 3>{0x80, 0x01, 0xFE}));
  EXPECT_EQ(palette[0], (std::array<uint8_t, 3>{0, 0, 0}));
}

// The lengths are big-endian and give the sizes of the five reads and the two blocks.
TEST(MakiRead, FiveDirectReadsSizedByTheBigEndianLengths) {
  struct Case {
    std::size_t flag_b, pixel_a, pixel_b, pixel_block;
  };
  for (const Case c : {Case{16000, 0x0102, 0x0201, 0x0201}, Case{3, 0x0201, 0x0102, 0x0201}}) {
    MakiParts parts = maki_blank('A');
    parts.flag_b.assign(c.flag_b, 0x77);
    parts.pixel_a.assign(c.pixel_a, 0x55);
    parts.pixel_b.assign(c.pixel_b, 0x66);
    const Bytes file = maki_file(parts);
    if (c.flag_b == 16000) {
      EXPECT_EQ(file[32], 0x3E);
      EXPECT_EQ(file[33], 0x80);
    }
    PictureBox box;
    ASSERT_EQ(decode(file, box).message, "");
    EXPECT_EQ(recorder.reads, (std::vector<std::size_t>{96, 1000, c.flag_b, c.pixel_a, c.pixel_b}));
    EXPECT_EQ(recorder.obtained, (std::vector<std::size_t>{c.flag_b, c.pixel_block}));
  }
}

// A file that ends early reads as if it went on with zero bytes, whatever the blocks held.
TEST(MakiRead, BytesAShortFileLacksAreZero) {
  const Bytes full = maki_file(maki_encode(test_card(400, 16), 'B'));
  const std::size_t flag_b_size = full[32] << 8 | full[33];
  const std::size_t ends[] = {5,
                              50,
                              96,
                              600,
                              1096 + flag_b_size / 2,
                              1096 + flag_b_size + 700,
                              full.size() - 300,
                              full.size() - 1};
  for (const std::size_t end : ends) {
    Bytes zero_padded = full;
    std::fill(zero_padded.begin() + static_cast<std::ptrdiff_t>(end), zero_padded.end(), 0);
    PictureBox padded_box, short_box;
    const Outcome padded = decode(zero_padded, padded_box);
    const Outcome cut = decode(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(end)),
                               short_box, {.poison_blocks = true});
    EXPECT_EQ(cut.message, padded.message) << end;
    EXPECT_TRUE(indices_of(short_box.picture) == indices_of(padded_box.picture)) << end;
  }
  PictureBox box;
  EXPECT_EQ(decode(Bytes(full.begin(), full.begin() + 5), box).message, kBadId);
  EXPECT_EQ(decode(Bytes(full.begin(), full.begin() + 44), box).message, kBadSize);
}

TEST(MakiRead, AFailureTheSystemReportsIsAReadError) {
  const Bytes file = maki_file(maki_encode(test_card(400, 16), 'A'));
  for (int failing = 1; failing <= 5; ++failing) {
    PictureBox box;
    EXPECT_EQ(decode(file, box, {.fail_read_at = failing}).message, kReadError) << failing;
    EXPECT_EQ(recorder.reads.size(), static_cast<std::size_t>(failing));
  }
  // A folder opens but cannot be read.
  TempDir dir;
  PictureBox box;
  try {
    maki::load_picture(box.picture, dir.path.c_str());
    ADD_FAILURE() << "a folder decoded";
  } catch (const DecodeError& error) {
    EXPECT_EQ(error.message, kReadError);
    EXPECT_FALSE(error.cannot_decode);
  }
}

TEST(MakiStreams, BothBlocksAreRequestedBeforeEitherIsTested) {
  const Bytes file = maki_file(maki_encode(test_card(400, 16), 'A'));
  for (int failing : {1, 2}) {
    PictureBox box;
    EXPECT_EQ(decode(file, box, {.fail_obtain_at = failing}).message, kNoMemory);
    EXPECT_EQ(recorder.obtained.size(), 2u);
    EXPECT_EQ(recorder.reads.size(), 1u);  // only the header was read
  }
}

// A zero length needs no block: a picture that takes nothing from the stream is valid, one
// that needs the stream fails as a stream that ran out.
TEST(MakiStreams, ZeroLengthsAreValidUntilTheStreamIsNeeded) {
  PictureBox blank;
  ASSERT_EQ(decode(maki_file(maki_blank('A')), blank).message, "");
  EXPECT_TRUE(recorder.obtained.empty());
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 640; ++x) ASSERT_EQ(pixel_of(blank.picture, x, y), 0);
  EXPECT_EQ(blank.picture.width, 640);

  MakiParts no_flag_b = maki_blank('A');
  no_flag_b.flag_a[999] = 0x01;  // the last cell of the picture
  no_flag_b.pixel_a = {1, 2, 3};
  PictureBox box;
  EXPECT_EQ(decode(maki_file(no_flag_b), box).message, kBadFlagB);

  MakiParts no_pixels = maki_blank('B');
  no_pixels.flag_a[0] = 0x80;
  no_pixels.flag_b = {0x00, 0x01};  // band row 3, byte 3
  EXPECT_EQ(decode(maki_file(no_pixels), box).message, kBadPixels);
  no_pixels.flag_b = {0x00, 0x00};  // a set flag-A bit with an empty word takes no byte
  EXPECT_EQ(decode(maki_file(no_pixels), box).message, "");
}

TEST(MakiDecode, PixelBytesGoRowByRowAcrossTheBand) {
  MakiParts parts = maki_blank('B');
  parts.flag_a[0] = 0xC0;  // cells 0 and 1
  parts.flag_b = {0x80, 0x01, 0x10,
                  0x00};  // cell 0: row 0 byte 0, row 3 byte 3; cell 1: row 0 byte 7
  parts.pixel_a = {0x11, 0x22, 0x33};
  PictureBox box;
  ASSERT_EQ(decode(maki_file(parts), box).message, "");
  EXPECT_EQ(packed_byte(box.picture, 0, 0), 0x11);
  EXPECT_EQ(packed_byte(box.picture, 7, 0), 0x22);
  EXPECT_EQ(packed_byte(box.picture, 3, 3), 0x33);
  // Nothing else is coloured, and with no more bytes stored the four rows repeat downwards.
  int coloured = 0;
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 640; ++x) coloured += pixel_of(box.picture, x, y) != 0;
  EXPECT_EQ(coloured, 6 * 100);
  EXPECT_EQ(packed_byte(box.picture, 3, 399), 0x33);
}

TEST(MakiDecode, EveryRowIsXoredWithTheRowTwoOrFourAbove) {
  MakiParts parts = maki_blank('A');
  parts.flag_a[0] = 0x80;       // cell 0 of band 0 ...
  parts.flag_b = {0x80, 0x80};  // ... stores byte 0 of rows 0 and 2
  parts.pixel_a = {0x12, 0x30};
  parts.flag_a[10] = 0x80;  // cell 0 of band 1 is marked but its word stores nothing
  parts.flag_b.insert(parts.flag_b.end(), {0x00, 0x00});

  PictureBox a;
  ASSERT_EQ(decode(maki_file(parts), a).message, "");
  parts.header[6] = 'B';
  PictureBox b;
  ASSERT_EQ(decode(maki_file(parts), b).message, "");
  for (int y = 0; y < 400; ++y) {
    // A: row 2 is 0x30 XOR row 0, and from there every even row repeats it.
    EXPECT_EQ(packed_byte(a.picture, 0, y), y == 0 ? 0x12 : y % 2 == 0 ? 0x22 : 0) << y;
    // B: rows 0 and 2 stand as stored and repeat every fourth row.
    EXPECT_EQ(packed_byte(b.picture, 0, y), y % 4 == 0 ? 0x12 : y % 4 == 2 ? 0x30 : 0) << y;
    EXPECT_EQ(packed_byte(a.picture, 1, y) | packed_byte(b.picture, 1, y), 0) << y;
  }
}

TEST(MakiDecode, StoreRowSpreadsEachNibbleOverThePlanes) {
  PictureBox box;
  maki::MakiDecoder decoder;
  for (std::size_t k = 0; k < 4; ++k) decoder.target_planes[k] = box.picture.planes[k];
  maki::PackedRow row{};
  row[0] = 0x9C;  // pixel 0 colour 9, pixel 1 colour 12
  maki::maki_store_row(decoder, row, 0);
  const uint8_t want[] = {0x80, 0x00, 0x40, 0xC0};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(box.picture.planes[k][0], want[k]) << k;
    EXPECT_EQ(box.picture.planes[k][1], 0) << k;
  }
  // Row 399 is the last 80 of the first 32000 bytes.
  row.fill(0xF0);  // every even pixel colour 15
  maki::maki_store_row(decoder, row, 399);
  for (const uint8_t* plane : box.picture.planes) {
    EXPECT_EQ(plane[31919], 0);
    EXPECT_EQ(plane[31920], 0xAA);
    EXPECT_EQ(plane[31999], 0xAA);
    EXPECT_EQ(plane[32000], 0);
  }
}

TEST(MakiStreams, LengthsMustCoverWhatThePictureTakes) {
  struct Case {
    const char* name;
    std::function<void(MakiParts&)> change;
    const char* message;  // empty: decodes to the picture
  };
  const Case cases[] = {
      {"exact", [](MakiParts&) {}, ""},
      {"flag B one byte short", [](MakiParts& p) { p.flag_b.pop_back(); }, kBadFlagB},
      {"odd last byte of flag B", [](MakiParts& p) { p.flag_b.push_back(0xFF); }, ""},
      {"pixel data A one byte short", [](MakiParts& p) { p.pixel_a.pop_back(); }, kBadPixels},
      {"surplus of A never reaches row 200",
       [](MakiParts& p) { p.pixel_a.insert(p.pixel_a.end(), 5000, 0xFF); }, ""},
      {"pixel data B one byte short", [](MakiParts& p) { p.pixel_b.pop_back(); }, kBadPixels},
      {"surplus of B", [](MakiParts& p) { p.pixel_b.insert(p.pixel_b.end(), 9, 0xFF); }, ""},
      {"A and B exchanged", [](MakiParts& p) { std::swap(p.pixel_a, p.pixel_b); }, kBadPixels},
  };
  const IndexedPicture source = test_card(400, 16);
  const MakiParts encoded = maki_encode(source, 'A');
  ASSERT_NE(encoded.pixel_b.size(),
            encoded.pixel_a.size());  // so one of them falls short when exchanged
  for (const Case& c : cases) {
    MakiParts parts = encoded;
    c.change(parts);
    PictureBox box;
    EXPECT_EQ(decode(maki_file(parts), box).message, c.message) << c.name;
    if (*c.message == '\0') {
      EXPECT_TRUE(indices_of(box.picture) == source) << c.name;
    }
  }

  // Trailing data, however long, is never read.
  Bytes file = maki_file(encoded);
  file.insert(file.end(), 70000, 0x5A);
  PictureBox box;
  ASSERT_EQ(decode(file, box).message, "");
  EXPECT_TRUE(indices_of(box.picture) == source);
  EXPECT_EQ(recorder.reads.size(), 5u);
}

// All flag-B words of a band are taken first, so running out stores no row of that band.
TEST(MakiStreams, FlagBRunningOutStopsBeforeTheBandsRows) {
  MakiParts parts = maki_blank('A');
  parts.flag_a[0] = 0x80;
  parts.flag_b = {0x80, 0x00};  // band 0 stores byte 0 of row 0; row 2, 4, ... repeat it
  parts.pixel_a = {0x12};
  parts.flag_a[10] = 0x80;  // band 1 needs a word that is not there
  PictureBox box;
  EXPECT_EQ(decode(maki_file(parts), box).message, kBadFlagB);
  EXPECT_EQ(packed_byte(box.picture, 0, 2), 0x12);
  EXPECT_EQ(packed_byte(box.picture, 0, 4), 0);
}

TEST(MakiEntry, AFileThatCannotBeOpenedLeavesThePictureAlone) {
  TempDir dir;
  const std::string path = dir / "missing.mki";
  PictureBox box;
  try {
    maki::load_picture(box.picture, path.c_str());
    ADD_FAILURE() << "a missing file decoded";
  } catch (const DecodeError& error) {
    EXPECT_EQ(error.message, "[MKI-DECODER] Unable to open file " + path + "\n");
    EXPECT_TRUE(error.cannot_decode);
  }
  EXPECT_EQ(box.picture.width, 0);
  for (const auto& entry : box.picture.palette) EXPECT_EQ(entry, (std::array<uint8_t, 3>{}));
}

}  // namespace

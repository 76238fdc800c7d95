// murket end to end: the command line of every program (they share the driver), and the BLK
// reader's handling of short, long and unreadable files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blk/blk.h"
#include "tests/support/blk_encoder.h"
#include "tests/support/files.h"
#include "tests/support/pictures.h"

namespace {

const std::string kUsage =
    "MURKET v1.00\n"
    "usage: murket <COMMAND> <inputfile> <outputfile>\n"
    " <COMMAND> ... DJ505JC, TO_DJP or TO_BMP.\n"
    "\n";

class MurketTest : public ::testing::Test {
 protected:
  MurketTest() {
    source = random_picture(11);
    for (auto& entry : source.palette)
      for (auto& level : entry) level &= 0xF0;
    write_file(dir / "in.blk", encode_blk(source));
  }
  ProcessResult murket(const std::vector<std::string>& args) {
    return run_process(program_path("murket"), "murket", args, dir.path);
  }
  TempDir dir;
  IndexedPicture source;
};

TEST_F(MurketTest, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int status;
    std::vector<std::string> files;  // what the folder holds afterwards
  };
  const std::vector<std::string> in_only = {"in.blk"};
  const std::vector<std::string> with_bmp = {"in.blk", "out.bmp"};
  const Case cases[] = {
      {{}, kUsage, 1, in_only},
      {{"-"}, kUsage, 1, in_only},
      {{"-?"}, kUsage, 1, in_only},
      {{"-?x", "TO_BMP", "in.blk", "out.bmp"}, kUsage, 1, in_only},
      {{"-a"}, "Too few command-line arguments.\n", 1, in_only},
      {{"TO_BMP", "in.blk"}, "Too few command-line arguments.\n", 1, in_only},
      {{""}, "Too few command-line arguments.\n", 1, in_only},
      {{"-x"}, "Incorrect command-line option. : -x\n", 1, in_only},
      {{"-ba", "TO_BMP", "in.blk", "out.bmp"},
       "Incorrect command-line option. : -ba\n",
       1,
       in_only},
      {{"-\xE1", "TO_BMP", "in.blk", "out.bmp"},
       "Incorrect command-line option. : -\xE1\n",
       1,
       in_only},
      {{"-a", "-x", "TO_BMP"}, "Incorrect command-line option. : -x\n", 1, in_only},
      {{"TO_BMPX", "in.blk", "out.bmp"}, "Bad '<FORMAT>' name. : TO_BMPX\n", 1, in_only},
      {{"to_bm", "in.blk", "out.bmp"}, "Bad '<FORMAT>' name. : TO_BM\n", 1, in_only},
      {{"t\xEFo_bmp", "in.blk", "out.bmp"}, "Bad '<FORMAT>' name. : T\xEFO_BMP\n", 1, in_only},
      {{"to_bmp", "in.blk", "out.bmp"}, "murket : (TO_BMP) in.blk -> out.bmp\n", 0, with_bmp},
      {{"-a", "To_Bmp", "in.blk", "out.bmp", "extra"},
       "murket : (TO_BMP) in.blk -> out.bmp\n",
       0,
       with_bmp},
      // Words after the command word are paths, whatever they look like.
      {{"TO_DJP", "-a", "in.blk", "out.djp"},
       "murket : (TO_DJP) -a -> in.blk\nCannot decode file -a.\n",
       1,
       in_only},
      {{"TO_PMT", "missing.blk", "out.pmt"},
       "murket : (TO_PMT) missing.blk -> out.pmt\nCannot decode file missing.blk.\n",
       1,
       in_only},
      {{"TO_PMT", "in.blk", "nodir/out.pmt"},
       "murket : (TO_PMT) in.blk -> nodir/out.pmt\nCannot create file nodir/out.pmt\n",
       1,
       in_only},
      {{"TO_DJP", "in.blk", "/dev/full"},
       "murket : (TO_DJP) in.blk -> /dev/full\nCannot write output.\n",
       1,
       in_only},
      // A folder opens but cannot be read: a read error, not an early end of file.
      {{"TO_DJP", ".", "out.djp"},
       "murket : (TO_DJP) . -> out.djp\nCannot decode file ..\n",
       1,
       in_only},
  };
  for (const Case& c : cases) {
    std::string words;
    for (const auto& a : c.args) words += "[" + a + "]";
    const ProcessResult r = murket(c.args);
    EXPECT_EQ(r.out, c.out) << words;
    EXPECT_EQ(r.status, c.status) << words;
    EXPECT_EQ(dir.entries(), c.files) << words;
    std::remove((dir / "out.bmp").c_str());
  }
}

// The round trip: a random picture, written as BLK, converted by murket, read back from the
// DJP pixel by pixel. BLK pictures have no aspect, so DJ505JC does not double them.
TEST_F(MurketTest, RoundTripThroughDjp) {
  for (const std::string command : {"TO_DJP", "DJ505JC"}) {
    const ProcessResult r = murket({command, "in.blk", "out.djp"});
    ASSERT_EQ(r.status, 0) << r.out;
    const DjpImage image = parse_djp(read_file(dir / "out.djp"));
    EXPECT_EQ(image.width, 640);
    EXPECT_EQ(image.rows, 400);
    EXPECT_EQ(image.palette, source.palette);
    EXPECT_EQ(image.pixels, source.pixels);
  }
}

TEST(BlkReader, FileLengths) {
  const IndexedPicture source = random_picture(5);
  const Bytes full = encode_blk(source);
  TempDir dir;
  struct Case {
    std::size_t length;
    std::size_t plane_bytes_kept;  // of the 128000 plane bytes, the first so many survive
  };
  for (const Case c : {Case{0, 0}, Case{20, 0}, Case{48, 0}, Case{48 + 32000 + 10, 32010},
                       Case{full.size(), 128000}, Case{full.size() + 999, 128000}}) {
    Bytes file(full.begin(), full.begin() + std::min(c.length, full.size()));
    file.resize(c.length, 0x5A);  // the long case: junk after the planes
    write_file(dir / "in.blk", file);
    PictureBox box;
    ASSERT_EQ(blk::load_picture(box.picture, (dir / "in.blk").c_str()), 0) << c.length;
    EXPECT_EQ(box.picture.width, 640);
    EXPECT_EQ(box.picture.height, 400);
    EXPECT_EQ(box.picture.aspect_x, 0);
    EXPECT_EQ(box.picture.aspect_y, 0);
    for (int k = 0; k < 4; ++k) {
      for (std::size_t i = 0; i < kPlaneBytes; ++i) {
        const std::size_t at = 32000 * k + i;
        const uint8_t want = (i < 32000 && at < c.plane_bytes_kept) ? full[48 + at] : 0;
        ASSERT_EQ(box.picture.planes[k][i], want) << c.length << " plane " << k << " byte " << i;
      }
    }
    for (std::size_t b = 0; b < 48; ++b) {
      const uint8_t stored = b < c.length ? full[b] : 0;
      // Entry bytes on file are blue, red, green; in the picture red, green, blue.
      const std::size_t entry = b / 3, from[3] = {2, 0, 1};
      EXPECT_EQ(box.picture.palette[entry][from[b % 3]], static_cast<uint8_t>(stored << 4))
          << c.length << " palette byte " << b;
    }
  }
}

TEST(BlkReader, PaletteLevels) {
  TempDir dir;
  Bytes file(48, 0);
  const Bytes entry0 = {0x0F, 0x00, 0x08}, entry1 = {0x1F, 0xF0, 0xFF};
  std::copy(entry0.begin(), entry0.end(), file.begin());
  std::copy(entry1.begin(), entry1.end(), file.begin() + 3);
  write_file(dir / "p.blk", file);
  PictureBox box;
  ASSERT_EQ(blk::load_picture(box.picture, (dir / "p.blk").c_str()), 0);
  EXPECT_EQ(box.picture.palette[0], (std::array<uint8_t, 3>{0, 128, 240}));
  EXPECT_EQ(box.picture.palette[1], (std::array<uint8_t, 3>{0, 240, 240}));
  EXPECT_EQ(blk::load_picture(box.picture, (dir / "none.blk").c_str()), -1);
}

}  // namespace

// rondix end to end: the built program converts encoder-made VHP files, and every failure
// ends it with the decoder's message, status 1 and no output file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/pictures.h"
#include "tests/support/vhp_encoder.h"

namespace {

using vhp_test::VhpWriter;

// Runs the built program on the files of dir. The tests pass bare names such as "in.vhp", so it
// has to run inside that directory for them to resolve.
ProcessResult rondix(const TempDir& dir, const std::vector<std::string>& args) {
  return run_process(program_path("rondix"), "rondix", args, dir.path);
}

// The first three bytes promote to int and stay below 2^24, but the top byte is cast first because
// shifting a value of 0x80 or more by 24 would reach int's sign bit. Nothing checks the bounds: at
// + 3 must lie inside b.
uint32_t le32(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t le16(const Bytes& b, std::size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// A file with an empty map whose first pattern cell starts with `first_symbol`; the stream
// ends after that cell, so the symbol must be what stops the decoding.
Bytes pattern_file(uint16_t first_symbol, uint8_t header = vhp_test::kFourPlanes) {
  VhpWriter w(header);
  w.set_index_width(8);
  w.fixed_mask_code();
  // One entry per cell, 160 to a cell row. With every entry 0 no region paints anything, so
  // decoding goes on to the pattern symbols.
  w.cell_map(std::vector<uint8_t>(static_cast<std::size_t>(w.cell_rows()) * 160, 0));
  w.fixed_pattern_code({0x02F, first_symbol});
  w.symbol(first_symbol);
  w.symbol(0x02F);
  return w.finish();
}

TEST(Rondix, FailuresPrintTheMessageAndLeaveNoOutput) {
  VhpWriter zero_lengths(0x03);
  zero_lengths.set_index_width(8);
  zero_lengths.mask_code({}, {});  // every length 0: no cell-map symbol can match
  // These bits give the decoder something to read, so the failure comes from matching a code and
  // not from the end of the file.
  zero_lengths.bits().put(0, 24);

  VhpWriter too_many(0x00);
  too_many.set_index_width(8);
  too_many.fixed_mask_code();
  // Header 0x00 means 200 pixel rows, which is 100 cell rows of 160 cells, each cell 4 pixels wide
  // and 2 high.
  too_many.cell_map(std::vector<uint8_t>(100 * 160, 0));
  for (int i = 0; i < 1100; ++i) {
    // The 9-bit value cycles through 1 to 500, so it fits its field and is never 0. Each entry
    // takes 13 bits, and 1100 of them leave the count, not the file's length, as the thing that
    // stops the decoder.
    too_many.bits().put(1 + i % 500, 9);
    too_many.bits().put(0, 4);
  }

  const Bytes card = vhp_test::encode_vhp(test_card(200, 8), {.header = 0}).file;
  struct Case {
    const char* name;
    // False leaves in.vhp out altogether, which keeps a missing file apart from an empty one.
    bool make_input;
    Bytes input;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"missing input", false, {}, "[VHP-DECODER] Unable to open file in.vhp\n"},
      {"empty file", true, {}, "[VHP-DECODER] Unexpected end-of-file.\n"},
      {"cut short", true, Bytes(card.begin(), card.begin() + card.size() / 2),
       "[VHP-DECODER] Unexpected end-of-file.\n"},
      {"all mask lengths 0", true, zero_lengths.finish(), "[VHP-DECODER] unknown huffman bits\n"},
      {"search off the map", true, pattern_file(0x010),
       "[VHP-DECODER] painted pattern not found.\n"},
      {"symbol 0x1F0", true, pattern_file(0x1F0),
       "[VHP-DECODER] Abnormal program termination.\n\n"},
      {"too many pattern codes", true, too_many.finish(),
       "[VHP-DECODER] Too many pattern codes.\n"},
  };
  for (const Case& c : cases) {
    // A new directory for each case, so the listing below can't show files of an earlier one.
    TempDir dir;
    if (c.make_input) write_file(dir / "in.vhp", c.input);
    const ProcessResult run = rondix(dir, {"TO_BMP", "in.vhp", "out.bmp"});
    EXPECT_EQ(run.status, 1) << c.name;
    // The line naming the conversion comes first even when the input can't be opened; the
    // decoder's message follows it.
    EXPECT_EQ(run.out, "rondix : (TO_BMP) in.vhp -> out.bmp\n" + c.message) << c.name;
    EXPECT_EQ(dir.entries(),
              c.make_input ? std::vector<std::string>{"in.vhp"} : std::vector<std::string>{})
        << c.name;
  }
}

TEST(Rondix, TwoHundredRowPicturesCarryTheTallAspect) {
  const vhp_test::VhpEncoding encoding = vhp_test::encode_vhp(test_card(200, 8), {.header = 0});
  TempDir dir;
  write_file(dir / "in.vhp", encoding.file);

  ASSERT_EQ(rondix(dir, {"DJ505JC", "in.vhp", "out.djp"}).status, 0);
  const DjpImage djp = parse_djp(read_file(dir / "out.djp"));
  // Has to stop here on a mismatch, as the loop below indexes 400 rows of pixels.
  ASSERT_EQ(djp.rows, 400);
  EXPECT_TRUE(djp.palette == encoding.expected.palette);
  // DJ505JC doubles the rows without "-a": file rows 0 and 1 both show picture row 0, and rows 398
  // and 399 show row 199.
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 640; ++x)
      ASSERT_EQ(djp.pixels[static_cast<std::size_t>(y) * 640 + x], encoding.expected.at(x, y / 2))
          << x << "," << y;

  ASSERT_EQ(rondix(dir, {"TO_BMP", "in.vhp", "plain.bmp"}).status, 0);
  ASSERT_EQ(rondix(dir, {"-a", "TO_BMP", "in.vhp", "doubled.bmp"}).status, 0);
  const Bytes plain = read_file(dir / "plain.bmp"), doubled = read_file(dir / "doubled.bmp");
  // The 118 bytes are 14 of file header, 40 of info header and 16 colours of 4 bytes. Two pixels
  // share a byte, so a 640-pixel row takes 320.
  EXPECT_EQ(plain.size(), 118u + 320 * 200);
  EXPECT_EQ(le32(plain, 22), 200u);
  // Twice as many pixels per metre across as down tells a viewer that each pixel is twice as tall
  // as wide. Doubled rows make the pixels square, so that file carries 0 instead.
  EXPECT_EQ(le32(plain, 38), 4000u);
  EXPECT_EQ(le32(plain, 42), 2000u);
  EXPECT_EQ(doubled.size(), 118u + 320 * 400);
  EXPECT_EQ(le32(doubled, 38), 0u);

  ASSERT_EQ(rondix(dir, {"TO_PMT", "in.vhp", "out.pmt"}).status, 0);
  const Bytes pmt = read_file(dir / "out.pmt");
  // Without "-a" the PMT file keeps its 200 rows and states the 1:2 aspect in its own fields.
  EXPECT_EQ(le16(pmt, 6), 200);
  EXPECT_EQ(le16(pmt, 16), 1);
  EXPECT_EQ(le16(pmt, 18), 2);
}

TEST(Rondix, FourHundredRowsWithOwnPalette) {
  const vhp_test::VhpEncoding encoding = vhp_test::encode_vhp(test_card(400, 16));
  TempDir dir;
  write_file(dir / "in.vhp", encoding.file);
  const ProcessResult run = rondix(dir, {"-a", "to_djp", "in.vhp", "out.djp"});
  ASSERT_EQ(run.status, 0);
  // The command is accepted in lower case and reported in capitals.
  EXPECT_EQ(run.out, "rondix : (TO_DJP) in.vhp -> out.djp\n");
  const DjpImage djp = parse_djp(read_file(dir / "out.djp"));
  ASSERT_EQ(djp.rows, 400);  // no aspect, so "-a" doubles nothing
  EXPECT_TRUE(djp.palette == encoding.expected.palette);
  EXPECT_TRUE(djp.pixels ==
              Bytes(encoding.expected.pixels.begin(), encoding.expected.pixels.end()));
}

}  // namespace

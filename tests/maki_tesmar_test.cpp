// tesmar end to end: the built program on files made by the test encoder.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/maki_encoder.h"
#include "tests/support/pictures.h"

namespace {

// The folder is the program's working directory, so tests pass bare file names and expect them
// echoed unchanged in the output.
ProcessResult run_tesmar(const std::vector<std::string>& args, const TempDir& dir) {
  return run_process(program_path("tesmar"), "tesmar", args, dir.path);
}

// The top byte is widened before its shift because a value of 0x80 or more, promoted to int, would
// not fit after moving 24 bits. There is no bounds check, so callers test the size first.
uint32_t le32(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t le16(const Bytes& b, std::size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// Checks every pixel and the palette of an output file against the source picture.
void expect_output_is(const Bytes& out, const std::string& format, const IndexedPicture& source) {
  if (format == "djp") {
    const DjpImage image = parse_djp(out);
    EXPECT_EQ(image.width, 640);
    EXPECT_EQ(image.rows, 400);  // never tall pixels, so never doubled
    EXPECT_EQ(image.palette, source.palette);
    EXPECT_EQ(image.pixels, source.pixels);
  } else if (format == "pmt") {
    // The size check comes first because every fixed offset below relies on it: 832 bytes of
    // header, then one byte per pixel. A failed ASSERT leaves only this helper, and the calling
    // test goes on.
    ASSERT_EQ(out.size(), 832u + 640 * 400);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 2), "Pm");
    EXPECT_EQ(le16(out, 4), 640);
    EXPECT_EQ(le16(out, 6), 400);
    for (int i = 0; i < 16; ++i)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(out[64 + 3 * i + c], source.palette[i][c]);
    EXPECT_TRUE(Bytes(out.begin() + 832, out.end()) == source.pixels);
  } else {
    // 118 is 54 header bytes plus 16 palette entries of four bytes. Two pixels share a byte, so a
    // row takes 320 bytes, already a multiple of four and free of padding.
    ASSERT_EQ(out.size(), 118u + 320 * 400);
    EXPECT_EQ(le32(out, 18), 640u);
    EXPECT_EQ(le32(out, 22), 400u);
    for (int i = 0; i < 16; ++i) {
      // BMP palette entries run blue, green, red, the reverse of the source palette; the fourth
      // byte is not checked.
      EXPECT_EQ(out[54 + 4 * i], source.palette[i][2]);
      EXPECT_EQ(out[54 + 4 * i + 1], source.palette[i][1]);
      EXPECT_EQ(out[54 + 4 * i + 2], source.palette[i][0]);
    }
    for (int y = 0; y < 400; ++y) {
      // Row 399 therefore starts at 118 and row 0 at 118 + 399 * 320 = 127798.
      const std::size_t row = 118 + static_cast<std::size_t>(399 - y) * 320;  // bottom-up
      for (int x = 0; x < 640; x += 2) {
        // The left pixel takes the high nibble: colours 9 and 12 give 0x9C.
        const uint8_t want = static_cast<uint8_t>(source.at(x, y) << 4 | source.at(x + 1, y));
        ASSERT_EQ(out[row + x / 2], want) << x << "," << y;
      }
    }
  }
}

TEST(Tesmar, ConvertsBothVariantsWithEveryCommand) {
  struct Run {
    std::vector<std::string> words;  // before the file names
    std::string format;
  };
  // The format serves both as the output's extension and as the branch taken in expect_output_is.
  const Run runs[] = {{{"DJ505JC"}, "djp"}, {{"DJ505JM"}, "djp"}, {{"TO_DJP"}, "djp"},
                      {{"TO_BMP"}, "bmp"},  {{"TO_PMT"}, "pmt"},  {{"-a", "to_bmp"}, "bmp"}};
  IndexedPicture card = test_card(400, 16);
  // The low nibbles are not zero, so cutting levels to four bits would show up.
  card.palette[5] = {0x12, 0xEF, 0x7C};  // full 8-bit values pass unchanged
  const IndexedPicture pictures[] = {card, random_picture(21)};
  for (const char variant : {'A', 'B'}) {
    for (const IndexedPicture& source : pictures) {
      const Bytes file = maki_file(maki_encode(source, variant));
      for (const Run& run : runs) {
        // A new folder for each run keeps earlier outputs out of the listing checked below.
        TempDir dir;
        write_file(dir / "in.mki", file);
        const std::string out_name = "out." + run.format;
        std::vector<std::string> args = run.words;
        args.insert(args.end(), {"in.mki", out_name});
        const ProcessResult result = run_tesmar(args, dir);
        // Options precede the command, so it is the last word; the program echoes it in capitals
        // even when typed as to_bmp.
        std::string command = run.words.back();
        for (char& c : command) c = static_cast<char>(std::toupper(c));
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "tesmar : (" + command + ") in.mki -> " + out_name + "\n");
        ASSERT_EQ(dir.entries(), (std::vector<std::string>{"in.mki", out_name}));
        SCOPED_TRACE(std::string("variant ") + variant + ", " + command);
        expect_output_is(read_file(dir / out_name), run.format, source);
      }
    }
  }
}

TEST(Tesmar, EveryFailureEndsWithItsMessageAndNoOutput) {
  const MakiParts valid = maki_encode(test_card(400, 16), 'B');
  // Each change works on its own copy of the valid parts. If it fills file, those bytes are used
  // as they are; otherwise maki_file builds the file, with stream lengths taken from the altered
  // parts.
  const auto changed = [&valid](auto change) {
    MakiParts parts = valid;
    Bytes file;
    change(parts, file);
    return file.empty() ? maki_file(parts) : file;
  };
  struct Case {
    const char* name;
    Bytes file;
    std::string message;
  };
  // Setting only byte 47 to 0xC8 turns the height from 0x0190 (400) into 0x01C8 (456).
  const Case cases[] = {
      {"bad ID", changed([](MakiParts& p, Bytes&) { p.header[0] = 'm'; }),
       "[MKI-DECODER] Bad ID\n"},
      {"tile_size", changed([](MakiParts& p, Bytes&) { p.header[39] = 1; }),
       "[MKI-DECODER] Unknown header. (Must be 'tile_size = 0')\n"},
      {"start_position", changed([](MakiParts& p, Bytes&) { p.header[43] = 1; }),
       "[MKI-DECODER] Unknown header. (Bad 'start_position')\n"},
      {"picture_size", changed([](MakiParts& p, Bytes&) { p.header[47] = 0xC8; }),
       "[MKI-DECODER] Unknown header.(Bad 'picture_size')\n"},
      {"flag B short", changed([](MakiParts& p, Bytes&) { p.flag_b.pop_back(); }),
       "[MKI-DECODER] Abnormal data.(Bad 'flag-B')\n"},
      {"pixel data A short", changed([](MakiParts& p, Bytes&) { p.pixel_a.pop_back(); }),
       "[MKI-DECODER] Abnormal data.(Bad 'Pixel-DATA')\n"},
      {"pixel data B short", changed([](MakiParts& p, Bytes&) { p.pixel_b.pop_back(); }),
       "[MKI-DECODER] Abnormal data.(Bad 'Pixel-DATA')\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / "in.mki", c.file);
    const ProcessResult result = run_tesmar({"TO_DJP", "in.mki", "out.djp"}, dir);
    EXPECT_EQ(result.status, 1) << c.name;
    // The conversion line is expected even on failure, ahead of the decoder's message.
    EXPECT_EQ(result.out, "tesmar : (TO_DJP) in.mki -> out.djp\n" + c.message) << c.name;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.mki"})) << c.name;
  }

  TempDir dir;
  // A failed open sets cannot_decode in the decoder's error, and here a second line naming the
  // file follows the decoder's own.
  ProcessResult result = run_tesmar({"TO_BMP", "missing.mki", "out.bmp"}, dir);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "tesmar : (TO_BMP) missing.mki -> out.bmp\n"
            "[MKI-DECODER] Unable to open file missing.mki\n"
            "Cannot decode file missing.mki.\n");
  EXPECT_TRUE(dir.entries().empty());

  // A folder opens for reading, but the system refuses to read it.
  TempDir folder;
  write_file(folder / "in.mki", maki_file(valid));
  result = run_tesmar({"TO_PMT", ".", "out.pmt"}, folder);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "tesmar : (TO_PMT) . -> out.pmt\n[MKI-DECODER] read error\n");
  EXPECT_EQ(folder.entries(), (std::vector<std::string>{"in.mki"}));
}

}  // namespace

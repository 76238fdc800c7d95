// The four format encoders as users get them: every picture a format can hold decodes back
// to itself, what does not fit is refused before anything is written, the files are small,
// and the programs convert them to the BMP the picture itself gives.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "blk/blk.h"
#include "blk/blk_encode.h"
#include "fit/fit.h"
#include "front/decode_error.h"
#include "front/writers.h"
#include "kty/kty.h"
#include "kty/kty_encode.h"
#include "maki/maki.h"
#include "maki/maki_encode.h"
#include "tests/support/files.h"
#include "tests/support/kty_encoder.h"
#include "tests/support/pictures.h"
#include "vhp/vhp.h"
#include "vhp/vhp_encode.h"

namespace {

// Checks the VHP, MAKI, KTY and BLK encoders against their decoders, and the fit helpers on their
// own. A table gives each format's encoder, fit check, decoder and program, so the same test body
// can serve all four. A generated picture is first given a palette the format can store, then
// encoded to bytes, written to a temporary file, decoded and compared index by index. Further
// tests look at refusals, file sizes, header flags and the BMP that the real programs make from
// the encoded files.
enum class Format { kVhp, kMaki, kKty, kBlk };

// What the shared tests need of a format. encode and check_fit return an empty string for success
// and otherwise the problem in words; load returns 0 for success and may throw DecodeError.
struct FormatInfo {
  const char* name;
  const char* program;
  const char* extension;
  std::function<std::string(const SourcePicture&, Bytes&)> encode;
  std::function<std::string(const SourcePicture&)> check_fit;
  int16_t (*load)(Picture&, const char*);
};

const FormatInfo& format_info(Format format) {
  // The rows stand in the order of Format's enumerators, since the enumerator's value is the
  // index: a format added to one must be added at the same place in the other. vhp::encode is
  // overloaded, so a lambda is needed to pick the form with two arguments.
  static const FormatInfo infos[] = {
      {"VHP", "rondix", "vhp",
       [](const SourcePicture& p, Bytes& out) { return vhp::encode(p, out); }, vhp::check_fit,
       vhp::load_picture},
      {"MAKI", "tesmar", "mki", maki::encode, maki::check_fit, maki::load_picture},
      {"KTY", "gavrel", "kty",
       [](const SourcePicture& p, Bytes& out) { return kty::encode(p, out); }, kty::check_fit,
       kty::load_picture},
      {"BLK", "murket", "blk", blk::encode, blk::check_fit, blk::load_picture},
  };
  return infos[static_cast<int>(format)];
}

// The result points into picture's pixels, so picture must outlive it. A temporary passed straight
// into an encode call is fine, as it lives to the end of that full expression.
SourcePicture source_of(const IndexedPicture& picture) {
  return {picture.width, picture.height, picture.pixels.data(), picture.palette};
}

// The picture as the format's decoder gives it; "" or the failure.
std::string decode(Format format, const Bytes& file, PictureBox& box) {
  TempDir dir;
  const std::string path = dir / (std::string("in.") + format_info(format).extension);
  write_file(path, file);
  try {
    // A decoder can fail in two ways, by a nonzero return or by throwing; both become a non-empty
    // string here, so that callers compare with "" alone.
    if (format_info(format).load(box.picture, path.c_str()) != 0) return "load failed";
  } catch (const DecodeError& error) {
    return error.message;
  }
  return "";
}

// A picture the format can hold: its palette made of what the format stores.
IndexedPicture holdable(Format format, IndexedPicture picture) {
  // KTY has one fixed palette, so the picture's own is replaced. VHP and BLK store 4-bit levels
  // and give them back in the high half of the byte: 0x77 would be refused, while 0x70 returns as
  // 0x70. MAKI keeps whole bytes and needs no change. The pixels are left alone, so the caller
  // must keep the indices within the format's range.
  if (format == Format::kKty) {
    picture.palette = kty_palette();
  } else if (format != Format::kMaki) {
    for (auto& entry : picture.palette)
      for (auto& byte : entry) byte &= 0xF0;
  }
  return picture;
}

struct Case {
  std::string name;
  IndexedPicture picture;
};

// Every kind of picture the decoders meet, in the shapes each format holds.
std::vector<Case> cases_for(Format format) {
  std::vector<Case> cases;
  // Only VHP and KTY hold 200 rows, and KTY stops at 8 colours. That leaves 16 cases for VHP (two
  // heights, two colour counts, four kinds) and 8 for each of the others.
  const bool short_too = format == Format::kVhp || format == Format::kKty;
  for (const int height : {400, 200}) {
    if (height == 200 && !short_too) continue;
    for (const int colours : {8, 16}) {
      if (colours == 16 && format == Format::kKty) continue;
      const std::string shape =
          std::to_string(height) + " rows, " + std::to_string(colours) + " colours";
      // Made only for its palette, hence just two rows; the busy picture below takes it over.
      IndexedPicture random_palette = random_picture(7, 2, 16);
      cases.push_back({"card, " + shape, test_card(height, colours)});
      // Index 5 of 8 colours or 13 of 16, so that the second needs the fourth bit.
      cases.push_back({"flat, " + shape, flat_picture(static_cast<uint8_t>(colours - 3), height)});
      cases.push_back({"dithered, " + shape, dithered_picture(5, height, colours)});
      cases.push_back({"busy, " + shape, random_picture(9, height, colours)});
      cases.back().picture.palette = random_palette.palette;
    }
  }
  // Comes last so that the palette lent to the busy picture is also brought to what the format
  // stores.
  for (Case& c : cases) c.picture = holdable(format, c.picture);
  return cases;
}

class EncoderRoundTrip : public testing::TestWithParam<Format> {};

TEST_P(EncoderRoundTrip, DecodesToThePicture) {
  const Format format = GetParam();
  for (const Case& c : cases_for(format)) {
    SCOPED_TRACE(c.name);
    Bytes file;
    ASSERT_EQ(format_info(format).encode(source_of(c.picture), file), "");
    PictureBox box;
    ASSERT_EQ(decode(format, file, box), "");
    const IndexedPicture got = indices_of(box.picture);
    // Stops here on a wrong height, since the pixel comparison would then say nothing useful.
    ASSERT_EQ(got.height, c.picture.height);
    EXPECT_TRUE(got.pixels == c.picture.pixels);
    EXPECT_EQ(got.palette, c.picture.palette);
  }
}

// The same for many seeds of each kind, every shape.
TEST_P(EncoderRoundTrip, SeededPictures) {
  const Format format = GetParam();
  const bool short_too = format == Format::kVhp || format == Format::kKty;
  const int most = format == Format::kKty ? 8 : 16;
  // The choices below depend on the seed modulo 2, 3 and 4, so twelve seeds go through every
  // combination once. Seed 7 for VHP, for example, is odd and gives 200 rows, leaves 1 modulo 3
  // and gives 16 colours, and leaves 3 modulo 4 and gives a random picture with a flat patch
  // starting at column 107.
  for (uint32_t seed = 0; seed < 12; ++seed) {
    const int height = short_too && seed % 2 ? 200 : 400;
    const int colours = seed % 3 == 0 ? 8 : most;
    IndexedPicture picture = seed % 4 < 2 ? dithered_picture(seed, height, colours)
                                          : random_picture(seed, height, colours);
    // Busy pictures with flat patches, so that regions and patterns meet.
    if (seed % 4 == 3)
      for (int y = 40; y < 120; ++y)
        for (int x = 100 + static_cast<int>(seed); x < 300; ++x) picture.at(x, y) = 1;
    picture = holdable(format, picture);
    SCOPED_TRACE(seed);
    Bytes file;
    ASSERT_EQ(format_info(format).encode(source_of(picture), file), "");
    PictureBox box;
    ASSERT_EQ(decode(format, file, box), "");
    const IndexedPicture got = indices_of(box.picture);
    EXPECT_TRUE(got.pixels == picture.pixels);
    EXPECT_EQ(got.palette, picture.palette);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, EncoderRoundTrip,
                         testing::Values(Format::kVhp, Format::kMaki, Format::kKty, Format::kBlk),
                         [](const testing::TestParamInfo<Format>& p) {
                           // The name becomes part of the test's name, where only letters, digits
                           // and underscores may stand.
                           return format_info(p.param).name;
                         });

// What does not fit is named, and nothing is written.
TEST(EncoderFit, RefusesWhatDoesNotFit) {
  // Each picture is meant to break one rule: the width, the number of colours, a component that is
  // no 4-bit level as stored (0x77), the height, or a colour outside KTY's fixed palette.
  IndexedPicture wide(320, 400), sixteen = test_card(400, 16), odd_level = test_card(400, 8);
  IndexedPicture short_card = test_card(200, 8);
  odd_level.palette[3][1] = 0x77;
  IndexedPicture kty_colours = holdable(Format::kKty, test_card(400, 8));
  kty_colours.palette[2] = {0x10, 0x20, 0x30};
  struct Refusal {
    Format format;
    const IndexedPicture* picture;
    // A part of the expected message; the rest of the wording is free to change.
    const char* says;
  };
  const Refusal refusals[] = {
      {Format::kVhp, &wide, "640 x 400 or 640 x 200, not 320 x 400"},
      {Format::kMaki, &wide, "640 x 400, not 320 x 400"},
      {Format::kKty, &wide, "640 x 200 or 640 x 400"},
      {Format::kBlk, &wide, "640 x 400, not 320 x 400"},
      {Format::kMaki, &short_card, "640 x 400, not 640 x 200"},
      {Format::kBlk, &short_card, "640 x 400, not 640 x 200"},
      {Format::kKty, &sixteen, "at most 8 colours"},
      {Format::kKty, &kty_colours, "only the fixed palette"},
      {Format::kVhp, &odd_level, "4-bit levels"},
      {Format::kBlk, &odd_level, "4-bit levels"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(std::string(format_info(r.format).name) + ": " + r.says);
    const SourcePicture source = source_of(*r.picture);
    const std::string problem = format_info(r.format).check_fit(source);
    EXPECT_NE(problem.find(r.says), std::string::npos) << problem;
    // Filled beforehand so that a refusal which clears or extends the output shows up. encode must
    // also give the very message that check_fit gave.
    Bytes file = {1, 2, 3};
    EXPECT_EQ(format_info(r.format).encode(source, file), problem);
    EXPECT_EQ(file, (Bytes{1, 2, 3}));
  }
  // A colour index past 15 fits nowhere.
  IndexedPicture seventeen = holdable(Format::kVhp, test_card(400, 16));
  // One past the last index, in a picture that otherwise fits. KTY is not in the loop because its
  // limit is 8 colours and its message differs.
  seventeen.at(5, 5) = 16;
  for (const Format format : {Format::kVhp, Format::kMaki, Format::kBlk})
    EXPECT_NE(format_info(format).check_fit(source_of(seventeen)).find("at most 16 colours"),
              std::string::npos);
  // MAKI keeps 8-bit components as they are.
  EXPECT_EQ(maki::check_fit(source_of(odd_level)), "");
}

// A picture of one colour costs little more than each format's fixed part.
TEST(EncoderSize, OneColourPictures) {
  // All below 8, so that KTY can hold them too: 0 sets no bit of the index, 1 a single bit and 7
  // all three.
  for (const uint8_t colour : {0, 1, 7}) {
    SCOPED_TRACE(static_cast<int>(colour));
    Bytes file;
    ASSERT_EQ(vhp::encode(source_of(flat_picture(colour)), file), "");
    EXPECT_LE(file.size(), 1200u);
    ASSERT_EQ(maki::encode(source_of(flat_picture(colour)), file), "");
    EXPECT_LE(file.size(), 2000u);
    for (const int height : {200, 400}) {
      ASSERT_EQ(kty::encode(source_of(holdable(Format::kKty, flat_picture(colour, height))), file),
                "");
      EXPECT_LE(file.size(), 512u);
    }
  }
}

TEST(EncoderSize, VhpNoLargerThanMakiOnTheCard) {
  // Brought to 4-bit levels for VHP's sake; MAKI gets the same picture, so the two sizes can be
  // compared.
  const IndexedPicture card = holdable(Format::kVhp, test_card(400, 16));
  Bytes vhp_file, maki_file;
  ASSERT_EQ(vhp::encode(source_of(card), vhp_file), "");
  ASSERT_EQ(maki::encode(source_of(card), maki_file), "");
  EXPECT_LE(vhp_file.size(), maki_file.size());
}

// A VHP picture of 8 colours has three planes, and a built-in palette is not written.
TEST(EncoderSize, VhpModeAndPalette) {
  IndexedPicture eight = holdable(Format::kVhp, test_card(400, 8));
  vhp::EncodeStats stats;
  Bytes own, built_in;
  ASSERT_EQ(vhp::encode(source_of(eight), vhp::EncodeOptions{}, own, &stats), "");
  // Equality of the whole header also shows that the four-plane flag is absent for 8 colours.
  EXPECT_EQ(stats.header, vhp::kHeaderFullHeight | vhp::kHeaderPalette);
  // Each built-in level goes into the high half of the byte, level 7 becoming 0x70, the form in
  // which VHP accepts components.
  for (std::size_t i = 0; i < kPaletteEntries; ++i)
    for (int c = 0; c < 3; ++c)
      eight.palette[i][c] = static_cast<uint8_t>(vhp::kPalette8[i][c] << 4);
  ASSERT_EQ(vhp::encode(source_of(eight), vhp::EncodeOptions{}, built_in, &stats), "");
  EXPECT_EQ(stats.header, vhp::kHeaderFullHeight);
  // The indices are the same in both files, so the palette alone makes the difference: 16 entries
  // of 3 components, 48 bytes.
  EXPECT_EQ(own.size(), built_in.size() + 48);
  IndexedPicture sixteen = test_card(200, 16);
  for (std::size_t i = 0; i < kPaletteEntries; ++i)
    for (int c = 0; c < 3; ++c)
      sixteen.palette[i][c] = static_cast<uint8_t>(vhp::kPalette16[i][c] << 4);
  ASSERT_EQ(vhp::encode(source_of(sixteen), vhp::EncodeOptions{}, built_in, &stats), "");
  // With 200 rows and a built-in palette, neither the full-height nor the palette flag may be set.
  EXPECT_EQ(stats.header, vhp::kHeaderFourPlanes);
}

// Only the entries in use are compared with a built-in palette: entries no pixel names may be
// anything, and the file still leaves the palette out.
TEST(EncoderSize, VhpBuiltInPaletteOnTheEntriesInUse) {
  struct Run {
    const char* name;
    int colours;  // the card's indices 0 to colours - 1
    const vhp::LevelPalette& built_in;
    uint8_t header;
  };
  const Run runs[] = {
      {"8 colours", 8, vhp::kPalette8, vhp::kHeaderFullHeight},
      {"16 colours", 16, vhp::kPalette16, vhp::kHeaderFullHeight | vhp::kHeaderFourPlanes},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    IndexedPicture card = test_card(400, run.colours);
    for (std::size_t i = 0; i < kPaletteEntries; ++i)
      for (int c = 0; c < 3; ++c)
        card.palette[i][c] = static_cast<uint8_t>(run.built_in[i][c] << 4);
    // An entry no pixel uses: past 7 for the 8-colour card, one the 16-colour card gives up.
    if (run.colours == 16)
      for (uint8_t& index : card.pixels) index = index == 9 ? 1 : index;
    // Must follow the loop that turns index 9 into 1, which frees the entry in the 16-colour card;
    // the 8-colour card never reaches it.
    card.palette[9] = {0x50, 0x60, 0x70};
    vhp::EncodeStats stats;
    Bytes file;
    ASSERT_EQ(vhp::encode(source_of(card), vhp::EncodeOptions{}, file, &stats), "");
    EXPECT_EQ(stats.header, run.header);
    PictureBox box;
    ASSERT_EQ(decode(Format::kVhp, file, box), "");
    // Only the pixels are compared: the file carries no palette, so the colour put into entry 9
    // cannot come back.
    EXPECT_TRUE(indices_of(box.picture).pixels == card.pixels);
    // A used entry that differs still writes the palette.
    card.palette[1][2] ^= 0x10;
    // Flipping 0x10 moves the component by one level and keeps it storable, so the encoder has to
    // write the palette and not refuse the picture. Both cards use entry 1.
    ASSERT_EQ(vhp::encode(source_of(card), vhp::EncodeOptions{}, file, &stats), "");
    EXPECT_EQ(stats.header, run.header | vhp::kHeaderPalette);
  }
}

// Variant B where the rows repeat every 4 but not every 2, A otherwise.
TEST(EncoderSize, MakiTakesTheSmallerVariant) {
  IndexedPicture stripes(640, 400);
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 640; ++x) stripes.at(x, y) = static_cast<uint8_t>(y % 4 + x / 160);
  Bytes file;
  ASSERT_EQ(maki::encode(source_of(stripes), file), "");
  EXPECT_EQ(std::string(file.begin(), file.begin() + 7), "MAKI01B");
  ASSERT_EQ(maki::encode(source_of(test_card(400, 16)), file), "");
  // The same vector served for the first picture, so this also shows that encode replaces what it
  // held.
  EXPECT_EQ(std::string(file.begin(), file.begin() + 7), "MAKI01A");
}

// MAKI never writes a stream of zero bytes, whatever little the picture leaves to store: each
// degenerate picture decodes to itself, and flag B and both pixel streams have a length.
TEST(EncoderMaki, NoEmptyStream) {
  std::vector<Case> cases;
  for (const uint8_t colour : {0, 5}) cases.push_back({"one colour", flat_picture(colour)});
  IndexedPicture columns(640, 400), rows(640, 400), rows_of_four(640, 400), top(640, 400);
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 640; ++x) {
      // 3 and 12 have no bit in common, so all four bits change at every step across, while each
      // row equals the one above.
      columns.at(x, y) = static_cast<uint8_t>(x % 2 == 0 ? 3 : 12);
      rows.at(x, y) = static_cast<uint8_t>(y % 2 == 0 ? 0 : 9);
      // Rows come in equal pairs: each equals the row four above but not the one two above, unlike
      // the picture before, which already repeats every second row.
      rows_of_four.at(x, y) = static_cast<uint8_t>(y % 4 < 2 ? 0 : 9);
    }
  // Columns 0, 7, 14 and so on to 637, 92 pixels in all; the rows below are never touched.
  for (int x = 0; x < 640; x += 7) top.at(x, 0) = 15;
  cases.push_back({"stripes across", columns});
  cases.push_back({"stripes down, every other row", rows});
  cases.push_back({"stripes down, two rows each", rows_of_four});
  cases.push_back({"only the top row different", top});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.picture.palette = level_palette();
    Bytes file;
    ASSERT_EQ(maki::encode(source_of(c.picture), file), "");
    // Each length is two bytes, the high one first: 0x01 0x2C would be 300.
    for (const std::size_t field :
         {maki::kFlagBSizeOffset, maki::kPixelASizeOffset, maki::kPixelBSizeOffset})
      EXPECT_GT(file[field] << 8 | file[field + 1], 0) << "the stream at " << field;
    PictureBox box;
    ASSERT_EQ(decode(Format::kMaki, file, box), "");
    EXPECT_TRUE(indices_of(box.picture) == c.picture);
  }
}

// Every encoded file converts with its own program to the BMP that the picture itself gives.
TEST(EncoderEndToEnd, ProgramsGiveTheSourceBmp) {
  struct Run {
    Format format;
    IndexedPicture picture;
  };
  // VHP and KTY appear at both of their heights; the 200-row runs also take the tall-pixel path of
  // the BMP writer.
  const Run runs[] = {
      {Format::kVhp, holdable(Format::kVhp, test_card(400, 16))},
      {Format::kVhp, holdable(Format::kVhp, dithered_picture(3, 200, 8))},
      {Format::kMaki, holdable(Format::kMaki, dithered_picture(4, 400, 16))},
      {Format::kKty, holdable(Format::kKty, test_card(200, 8))},
      {Format::kKty, holdable(Format::kKty, dithered_picture(6, 400, 8))},
      {Format::kBlk, holdable(Format::kBlk, random_picture(8, 400, 16))},
  };
  for (const Run& run : runs) {
    const FormatInfo& f = format_info(run.format);
    SCOPED_TRACE(std::string(f.name) + " " + std::to_string(run.picture.height));
    TempDir dir;
    Bytes file;
    ASSERT_EQ(f.encode(source_of(run.picture), file), "");
    const std::string input = std::string("in.") + f.extension;
    write_file(dir / input, file);
    // The program runs inside the temporary folder, so its input and output are given as bare
    // names.
    const ProcessResult result =
        run_process(program_path(f.program), f.program, {"TO_BMP", input, "out.bmp"}, dir.path);
    ASSERT_EQ(result.status, 0) << result.out;

    // The picture as a decoder of its height gives it: 200 rows have tall pixels.
    PictureBox box;
    // The wanted file comes from the source picture and never passes through the encoder or
    // decoder, so an error the two share would still show. The aspect has to be set by hand, since
    // without it the 200-row pictures would be written as if their pixels were square.
    store_into(run.picture, box.picture);
    if (run.picture.height == 200) {
      box.picture.aspect_x = 1;
      box.picture.aspect_y = 2;
    }
    Sink sink;
    ASSERT_EQ(write_bmp(sink, box.picture, (dir / "want.bmp").c_str(), 0), kWritten);
    EXPECT_TRUE(read_file(dir / "out.bmp") == read_file(dir / "want.bmp"));
  }
}

TEST(Fit, LevelsFromComponents) {
  struct Level {
    uint8_t component, level;
    bool exact;
  };
  // A level is exact as 16 or as 17 times its number: 0x80 and 0x88 both give 8. The others go to
  // the nearest multiple of 17, so 8 falls to 0 and 9 rises to 1.
  const Level levels[] = {{0, 0, true},     {17, 1, true},    {16, 1, true},    {0x88, 8, true},
                          {0x80, 8, true},  {0xF0, 15, true}, {0xFF, 15, true}, {0x77, 7, true},
                          {0x70, 7, true},  {8, 0, false},    {9, 1, false},    {0x7A, 7, false},
                          {0xF8, 15, false}};
  for (const Level& l : levels) {
    // Set anew for each component, so an inexact one must clear it and cannot affect the next.
    bool exact = true;
    EXPECT_EQ(fit::level_of(l.component, exact), l.level) << int(l.component);
    EXPECT_EQ(exact, l.exact) << int(l.component);
  }
}

TEST(Fit, NearestColoursAndHalving) {
  const fit::Rgb palette[] = {{0, 0, 0}, {240, 0, 0}, {0, 240, 0}};
  const uint8_t rgb[] = {0, 0, 0, 250, 10, 0, 0, 240, 0, 100, 130, 0, 240, 0, 0};
  uint8_t indices[5];
  // The count returned is of pixels without an exact match, here (250, 10, 0) and (100, 130, 0).
  // The latter goes to green: its squared distance is 22100, against 26900 to black and 36500 to
  // red.
  EXPECT_EQ(fit::map_to_palette(rgb, 5, palette, 3, indices), 2u);
  EXPECT_EQ(std::vector<uint8_t>(indices, indices + 5), (std::vector<uint8_t>{0, 1, 2, 2, 1}));

  const IndexedPicture doubled = [] {
    IndexedPicture p = test_card(400, 16);
    for (int y = 1; y < 400; y += 2)
      for (int x = 0; x < 640; ++x) p.at(x, y) = p.at(x, y - 1);
    return p;
  }();
  std::vector<uint8_t> half;
  // -1 means that every odd row equals the even row above it, and half then holds one row of each
  // pair.
  ASSERT_EQ(fit::halve_rows(640, 400, doubled.pixels.data(), half), -1);
  ASSERT_EQ(half.size(), 640u * 200);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 640; ++x)
      ASSERT_EQ(half[static_cast<std::size_t>(y) * 640 + x], doubled.at(x, 2 * y));
  IndexedPicture broken = doubled;
  // One changed pixel in row 77 breaks its pair with row 76, and the result names the lower row of
  // the pair.
  broken.at(3, 77) ^= 1;
  EXPECT_EQ(fit::halve_rows(640, 400, broken.pixels.data(), half), 77);
}

}  // namespace

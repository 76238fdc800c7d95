// The library: every decoder's memory entry against its file entry on the same bytes, the C
// interface's arguments, detection and statuses, decoding on several threads at once, and
// encoding back through the decoders.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "blk/blk.h"
#include "front/decode_error.h"
#include "kty/kty.h"
#include "maki/maki.h"
#include "planar.h"
#include "tests/support/blk_encoder.h"
#include "tests/support/decoder_entries.h"
#include "tests/support/files.h"
#include "tests/support/kty_encoder.h"
#include "tests/support/maki_encoder.h"
#include "tests/support/pictures.h"
#include "tests/support/vhp_encoder.h"
#include "vhp/vhp.h"

namespace {

using Entries = DecoderEntries;
// Order matters here: one test takes the KTY entry as kEntries[2] and another finds an entry as
// kEntries[format - 1], so the table must follow the order of the planar_format values, starting
// with VHP.
constexpr const auto& kEntries = kDecoderEntries;

// What one entry made of the bytes: the picture record and its planes, or the failure.
struct Outcome {
  // Stays false unless outcome_of fills the record, so a failure path only has to set the message
  // and the flag.
  bool ok = false;
  std::string message;  // the decoder's own text; empty when there is none
  // On the file side this comes from a non-zero return of load or from the flag in the thrown
  // DecodeError; on the memory side it is copied from the DecodeResult.
  bool cannot_decode = false;
  // The size, aspect and palette only. Its plane pointers are nulled, since the PictureBox they
  // pointed into is gone by the time two outcomes are compared.
  Picture shape{};
  std::vector<uint8_t> planes;
};

// Copies all it needs out of the picture, because both callers pass a PictureBox of their own that
// is destroyed when they return.
Outcome outcome_of(const Picture& picture) {
  Outcome outcome;
  outcome.ok = true;
  outcome.shape = picture;
  // Without this the shape would carry pointers to planes that no longer exist once the caller
  // returns.
  outcome.shape.planes = {};
  // The planes are joined end to end, each at its full kPlaneBytes whatever the picture's height,
  // so a difference in the rows below a 200-row picture counts as well.
  for (const uint8_t* plane : picture.planes)
    outcome.planes.insert(outcome.planes.end(), plane, plane + kPlaneBytes);
  return outcome;
}

// Writes the bytes to a new temporary directory and loads them by path. The file entry reports in
// three ways, all folded into one Outcome: a zero return is a picture, a non-zero return is a
// failure without text, and a thrown DecodeError is a failure with its text and flag.
Outcome by_file(const Entries& entries, const Bytes& bytes) {
  TempDir dir;
  // The name carries the entry's own extension, as a real file of that format would.
  const std::string path = dir / (std::string("in.") + entries.extension);
  write_file(path, bytes);
  PictureBox box;
  Outcome failed;
  try {
    if (entries.load(box.picture, path.c_str()) == 0) return outcome_of(box.picture);
    // A non-zero return brings no text, so the message stays empty and must match a null message
    // from the memory entry.
    failed.cannot_decode = true;
  } catch (const DecodeError& error) {
    failed.message = error.message;
    failed.cannot_decode = error.cannot_decode;
  }
  return failed;
}

// The counterpart of by_file: failures arrive in the returned DecodeResult, not as an exception or
// a return code, and are put in the same Outcome so that the two can be compared field by field.
Outcome by_memory(const Entries& entries, const Bytes& bytes) {
  PictureBox box;
  const DecodeResult result = entries.decode(box.picture, bytes.data(), bytes.size());
  if (result.ok()) return outcome_of(box.picture);
  Outcome failed;
  // Building a std::string from a null pointer is undefined, so a missing message has to be left
  // as the empty string.
  if (result.message != nullptr) failed.message = result.message;
  failed.cannot_decode = result.cannot_decode;
  return failed;
}

// Runs both entries on the same bytes and compares everything they report. It checks only that
// they agree, not that the bytes decode, so damaged input belongs here as much as whole pictures
// do.
void expect_same(const Entries& entries, const Bytes& bytes, const std::string& what) {
  const Outcome file = by_file(entries, bytes);
  const Outcome memory = by_memory(entries, bytes);
  SCOPED_TRACE(std::string(entries.extension) + ": " + what);
  // If one entry succeeds and the other fails, nothing further can be compared. ASSERT returns
  // from this helper alone, so the calling loop still goes on to its next input.
  ASSERT_EQ(file.ok, memory.ok) << "file: " << file.message << " memory: " << memory.message;
  EXPECT_EQ(file.message, memory.message);
  EXPECT_EQ(file.cannot_decode, memory.cannot_decode);
  // Two matching failures are done here; their shape and planes were never filled.
  if (!file.ok) return;
  EXPECT_EQ(file.shape.width, memory.shape.width);
  EXPECT_EQ(file.shape.height, memory.shape.height);
  EXPECT_EQ(file.shape.aspect_x, memory.shape.aspect_x);
  EXPECT_EQ(file.shape.aspect_y, memory.shape.aspect_y);
  EXPECT_EQ(file.shape.palette, memory.shape.palette);
  // Compared inside EXPECT_TRUE so that a mismatch does not print both plane buffers in full.
  EXPECT_TRUE(file.planes == memory.planes);
}

// The bytes, then the bytes cut short at a few places and with a few bytes changed.
std::vector<std::pair<std::string, Bytes>> damaged_variants(const Bytes& bytes) {
  // The empty variant is always present, so each entry is also tried with a length of zero.
  std::vector<std::pair<std::string, Bytes>> variants{{"whole", bytes}, {"empty", {}}};
  // For a 128048-byte file the last two cuts are 64024 and 128047. For empty input size() - 1
  // wraps round to the largest size_t, which the test below then skips.
  for (const std::size_t cut : {std::size_t{1}, std::size_t{7}, std::size_t{96}, std::size_t{500},
                                bytes.size() / 2, bytes.size() - 1}) {
    // Only real shortenings are kept; a cut at or past the end would take the end iterator out of
    // range.
    if (cut < bytes.size())
      variants.push_back(
          {"cut at " + std::to_string(cut), Bytes(bytes.begin(), bytes.begin() + cut)});
  }
  // A fixed seed, so each run damages the same bytes of the same input and a failure can be
  // repeated. It is not reset between rounds, which is why the rounds differ.
  uint32_t state = 12345;
  for (int round = 0; round < 6; ++round) {
    Bytes changed = bytes;
    // Up to four single-bit flips a round. The test for empty also keeps the modulo below from
    // dividing by zero.
    for (int i = 0; i < 4 && !changed.empty(); ++i) {
      // A linear congruential step in unsigned arithmetic, which wraps modulo 2^32 by definition.
      // The first step from 12345 gives 3554416254.
      state = state * 1103515245u + 12345u;
      // The middle bits pick the byte and the top four pick the bit; % binds tighter than <<, so
      // the shift is 0 to 7. With state 3554416254 and 128048 bytes, 13884438 % 128048 is byte
      // 55254, and 13 % 8 = 5 flips the bit of value 32.
      changed[(state >> 8) % changed.size()] ^= static_cast<uint8_t>(1u << (state >> 28) % 8);
    }
    variants.push_back({"changed, round " + std::to_string(round), changed});
  }
  return variants;
}

// Picks the test encoder for a format. The height must be one the format can hold; nothing here
// checks that.
Bytes encoded(planar_format format, const IndexedPicture& picture) {
  vhp_test::VhpOptions vhp_options;
  // The VHP header states the height, so a 200-row picture needs the full-height bit cleared or
  // the header would contradict the pixels.
  if (picture.height == 200) vhp_options.header &= static_cast<uint8_t>(~vhp_test::kFullHeight);
  switch (format) {
    case PLANAR_VHP:
      return vhp_test::encode_vhp(picture, vhp_options).file;
    case PLANAR_MAKI:
      return maki_file(maki_encode(picture, 'A'));
    case PLANAR_KTY:
      return encode_kty(picture);
    // BLK has no case of its own: any value other than the three above is encoded as BLK.
    default:
      return encode_blk(picture);
  }
}

// Takes the picture by value, so the caller's copy keeps its own palette.
IndexedPicture with_palette(IndexedPicture picture) {
  picture.palette = level_palette();
  return picture;
}

// Crosses every entry with three pictures and up to 14 variants of each: whole, empty, six cuts
// and six rounds of changed bits.
TEST(LibraryEntries, MemoryGivesWhatTheFileGivesForEncodedAndDamagedPictures) {
  for (const Entries& entries : kEntries) {
    // KTY has eight colours, so its pictures must stay within indices 0 to 7; the others use 16.
    const int colours = entries.format == PLANAR_KTY ? 8 : 16;
    // Only VHP and KTY are given a 200-row picture here. For the others this height is 400 again.
    const int height = entries.format == PLANAR_VHP || entries.format == PLANAR_KTY ? 200 : 400;
    const IndexedPicture pictures[] = {with_palette(test_card(400, colours)),
                                       with_palette(random_picture(7, 400, colours)),
                                       with_palette(test_card(height, colours))};
    for (const IndexedPicture& picture : pictures) {
      for (const auto& [what, bytes] : damaged_variants(encoded(entries.format, picture)))
        expect_same(entries, bytes, what);
    }
  }
}

// The examples are complete files of known formats, so each decoder meets its own kind once and
// three foreign kinds, which reach error paths that small damage may not.
TEST(LibraryEntries, MemoryGivesWhatTheFileGivesForTheExamplesAndOtherFormatsFiles) {
  const std::string examples = std::string(SOURCE_DIR) + "/examples/testcard.";
  for (const Entries& entries : kEntries) {
    // Each example read as every format: the wrong ones fail or give noise, the same either way.
    for (const char* extension : {"vhp", "mki", "kty", "blk"})
      expect_same(entries, read_file(examples + extension), std::string("example .") + extension);
  }
}

// The KTY bound counts the bytes the picture needs, not the bytes there are: a picture
// followed by megabytes it never reaches decodes, bytes that never close a list do not.
TEST(LibraryEntries, KtyBoundIsTheSameForMemoryAndFile) {
  const Entries& entries = kEntries[2];
  Bytes long_tail = encode_kty(test_card(400, 8));
  // resize only appends zeros after the complete picture, so the decoder has all it needs well
  // before the bound.
  long_tail.resize(kty::kMaxInputBytes + 100000, 0);
  expect_same(entries, long_tail, "a picture with a long tail");
  EXPECT_TRUE(by_memory(entries, long_tail).ok);
  // One byte more than the bound, with no list ever closed: the shortest such input that has to be
  // refused as undecodable.
  const Bytes endless(kty::kMaxInputBytes + 1, 0);
  expect_same(entries, endless, "zeros past the bound");
  EXPECT_TRUE(by_memory(entries, endless).cannot_decode);
  // At exactly the bound only agreement is asked for; whether this input decodes is left open.
  expect_same(entries, Bytes(kty::kMaxInputBytes, 0), "zeros up to the bound");
}

// The seed corpora the fuzz targets start from, where the build has made them.
TEST(LibraryEntries, MemoryGivesWhatTheFileGivesForTheSeedCorpora) {
  const std::filesystem::path corpora = std::filesystem::path(BINARY_DIR) / "fuzz" / "corpus";
  // Counts the files compared, so that a run which found none can be told from one that passed.
  std::size_t files = 0;
  for (const Entries& entries : kEntries) {
    const std::filesystem::path folder = corpora / entries.corpus;
    // A corpus may exist for some formats and not for others; a missing folder passes over that
    // format only, and iterating over it would throw.
    if (!std::filesystem::is_directory(folder)) continue;
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
      expect_same(entries, read_file(file.path().string()), file.path().filename().string());
      ++files;
    }
  }
  // Without this the test would pass having compared nothing.
  if (files == 0) GTEST_SKIP() << "no seed corpus in " << corpora;
}

// ---- The C interface ------------------------------------------------------------------------

std::unique_ptr<planar_picture> new_picture() { return std::make_unique<planar_picture>(); }

// Takes each example through detection and decoding by the C interface, then compares the result
// with what the file entry gives for the same path.
TEST(LibraryInterface, DecodesEveryExampleWithItsShapeAndPalette) {
  struct Case {
    const char* name;
    planar_format format;
    unsigned height;
    unsigned aspect_y;
  } const cases[] = {{"testcard.vhp", PLANAR_VHP, 400, 1},
                     {"testcard.mki", PLANAR_MAKI, 400, 1},
                     {"testcard.kty", PLANAR_KTY, 200, 2},
                     {"testcard.blk", PLANAR_BLK, 400, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = read_file(std::string(SOURCE_DIR) + "/examples/" + c.name);
    // The name is passed along because only MAKI is known by its bytes; the other three are told
    // by their extension.
    EXPECT_EQ(planar_detect(bytes.data(), bytes.size(), c.name), c.format);
    auto picture = new_picture();
    ASSERT_EQ(planar_decode(c.format, bytes.data(), bytes.size(), picture.get()), PLANAR_OK);
    EXPECT_EQ(picture->width, 640u);
    EXPECT_EQ(picture->height, c.height);
    EXPECT_EQ(picture->aspect_x, 1u);
    EXPECT_EQ(picture->aspect_y, c.aspect_y);

    // The same pixels and palette as the picture record of the file entry.
    PictureBox box;
    // Format values start at 1 for VHP, with 0 or another value left for unknown, so subtracting
    // one gives the entry's place in the table.
    const Entries& entries = kEntries[c.format - 1];
    ASSERT_EQ(entries.load(box.picture, (std::string(SOURCE_DIR) + "/examples/" + c.name).c_str()),
              0);
    // The record holds bit planes while planar_picture holds one index a pixel, so the planes are
    // turned into indices first.
    const IndexedPicture expected = indices_of(box.picture);
    EXPECT_TRUE(std::equal(expected.pixels.begin(), expected.pixels.end(), picture->pixels));
    // Compares raw bytes, which relies on both palettes storing their components in the same order
    // and size.
    EXPECT_EQ(std::memcmp(picture->palette, box.picture.palette.data(), sizeof picture->palette),
              0);
  }
}

// A 200-row picture has pixels twice as high as wide, so 640 x 200 must come with an aspect of 1
// to 2, from VHP and KTY alike.
TEST(LibraryInterface, TallPicturesCarryTheirAspect) {
  const Bytes vhp = encoded(PLANAR_VHP, with_palette(test_card(200, 16)));
  const Bytes kty = encode_kty(test_card(200, 8));
  for (const auto& [format, bytes] : {std::pair{PLANAR_VHP, vhp}, std::pair{PLANAR_KTY, kty}}) {
    auto picture = new_picture();
    // new_picture gives zeroed memory, in which rows left untouched would look cleared. Filling it
    // with 0xFF first makes the check below mean something.
    std::memset(picture->pixels, 0xFF, sizeof picture->pixels);
    ASSERT_EQ(planar_decode(format, bytes.data(), bytes.size(), picture.get()), PLANAR_OK);
    // Index 640 * 200 = 128000 is the first pixel of row 200, just past the last row of the
    // picture.
    EXPECT_EQ(picture->pixels[640 * 200], 0) << "rows past the picture are cleared";
    EXPECT_EQ(picture->height, 200u);
    EXPECT_EQ(picture->aspect_x, 1u);
    EXPECT_EQ(picture->aspect_y, 2u);
  }
}

// Goes through the failures in turn: bad arguments, unknown formats, empty input, a broken header
// and input past a bound. Each must come back as its own status, with nothing thrown across the C
// interface.
TEST(LibraryInterface, FailuresAreStatusesWithTheDecodersText) {
  auto picture = new_picture();
  const uint8_t byte = 0;
  // A null pointer is an argument error only when the length claims there are bytes; with length 0
  // it counts as an empty file, as checked below.
  EXPECT_EQ(planar_decode(PLANAR_VHP, nullptr, 10, picture.get()), PLANAR_ERROR_ARGUMENT);
  EXPECT_EQ(planar_decode(PLANAR_VHP, &byte, 1, nullptr), PLANAR_ERROR_ARGUMENT);
  EXPECT_EQ(planar_decode(PLANAR_UNKNOWN, &byte, 1, picture.get()), PLANAR_ERROR_FORMAT);
  // A number outside the enumeration, as a C caller may pass, must be refused like PLANAR_UNKNOWN.
  EXPECT_EQ(planar_decode(static_cast<planar_format>(99), &byte, 1, picture.get()),
            PLANAR_ERROR_FORMAT);

  // No bytes at all are no picture, though BLK and KTY would paint one black.
  for (const planar_format format : {PLANAR_VHP, PLANAR_MAKI, PLANAR_KTY, PLANAR_BLK}) {
    EXPECT_EQ(planar_decode(format, nullptr, 0, picture.get()), PLANAR_ERROR_EMPTY);
    EXPECT_EQ(planar_decode(format, &byte, 0, picture.get()), PLANAR_ERROR_EMPTY);
  }
  EXPECT_STREQ(planar_status_text(PLANAR_ERROR_EMPTY), "empty file");

  const Bytes maki = maki_file(maki_encode(test_card(), 'B'));
  Bytes bad_size = maki;
  // Zeroes one header byte of an otherwise valid file, so the size check is what refuses it and no
  // earlier check on the magic does.
  bad_size[44] = 0;
  EXPECT_EQ(planar_decode(PLANAR_MAKI, bad_size.data(), bad_size.size(), picture.get()),
            PLANAR_ERROR_MAKI_PICTURE_SIZE);
  EXPECT_STREQ(planar_status_text(PLANAR_ERROR_MAKI_PICTURE_SIZE),
               "[MKI-DECODER] Unknown header.(Bad 'picture_size')");
  EXPECT_STREQ(planar_status_text(PLANAR_ERROR_VHP_ABNORMAL),
               "[VHP-DECODER] Abnormal program termination.");
  EXPECT_STREQ(planar_status_text(PLANAR_OK), "success");
  // A number that is no status still gets a text, so a caller can print the result without testing
  // for null.
  EXPECT_STREQ(planar_status_text(-5), "unknown status");

  // Zero bytes never close a KTY list: past the bound the input is refused.
  const Bytes huge(kty::kMaxInputBytes + 1, 0);
  EXPECT_EQ(planar_decode(PLANAR_KTY, huge.data(), huge.size(), picture.get()),
            PLANAR_ERROR_KTY_TOO_LARGE);
}

// The table fixes the order of the rules. Magic beats the name, so MAKI bytes called x.blk are
// MAKI; otherwise the last extension decides in either case of letters, so x.blk.png is unknown,
// and so is a bare blk without a dot.
TEST(LibraryInterface, DetectsMakiByItsMagicAndTheOthersByTheirName) {
  const Bytes maki = read_file(std::string(SOURCE_DIR) + "/examples/testcard.mki");
  // 200 bytes of the letter A hold no magic, so only the name can decide for them.
  const Bytes other(200, 0x41);
  struct Case {
    const Bytes* bytes;
    const char* name;
    planar_format expected;
  } const cases[] = {
      {&maki, nullptr, PLANAR_MAKI},         {&maki, "x.blk", PLANAR_MAKI},
      {&other, "a/b.VHP", PLANAR_VHP},       {&other, "x.Mki", PLANAR_MAKI},
      {&other, "x.kty", PLANAR_KTY},         {&other, "X.BLK", PLANAR_BLK},
      {&other, "x.blk.png", PLANAR_UNKNOWN}, {&other, "blk", PLANAR_UNKNOWN},
      {&other, nullptr, PLANAR_UNKNOWN},     {&other, "", PLANAR_UNKNOWN},
  };
  for (const Case& c : cases)
    EXPECT_EQ(planar_detect(c.bytes->data(), c.bytes->size(), c.name), c.expected)
        << (c.name ? c.name : "(null)");
  // The name is enough by itself: no bytes are needed when the extension is known.
  EXPECT_EQ(planar_detect(nullptr, 0, "x.vhp"), PLANAR_VHP);
  // The magic must be complete and name a known variant: a C in the last place does not count, nor
  // do the first six characters alone.
  EXPECT_EQ(planar_detect("MAKI01C", 7, nullptr), PLANAR_UNKNOWN);
  EXPECT_EQ(planar_detect("MAKI01", 6, nullptr), PLANAR_UNKNOWN);

  EXPECT_STREQ(planar_format_name(PLANAR_VHP), "vhp");
  EXPECT_STREQ(planar_format_name(PLANAR_MAKI), "mki");
  EXPECT_STREQ(planar_format_name(PLANAR_KTY), "kty");
  EXPECT_STREQ(planar_format_name(PLANAR_BLK), "blk");
  // An unknown format has a null name, so callers must test it before printing.
  EXPECT_EQ(planar_format_name(PLANAR_UNKNOWN), nullptr);
  EXPECT_STRNE(planar_version(), "");
}

// The picture as planar_encode takes it: indices and the palette as the decoder stores it.
std::unique_ptr<planar_picture> picture_of(const IndexedPicture& source, const Palette& palette) {
  // Starts from zeroed memory, so the rows below a 200-row picture are zero, as a decoded picture
  // has them. The whole-struct comparison of the round trip depends on that.
  auto picture = new_picture();
  picture->width = static_cast<unsigned>(source.width);
  picture->height = static_cast<unsigned>(source.height);
  picture->aspect_x = 1;
  // Set by the same rule as the decoder: 200 rows are shown at 1 to 2, 400 rows at 1 to 1.
  picture->aspect_y = source.height == 200 ? 2 : 1;
  std::memcpy(picture->palette, palette.data(), sizeof picture->palette);
  std::copy(source.pixels.begin(), source.pixels.end(), picture->pixels);
  return picture;
}

// Builds KTY's fixed colours from the index bits: 2 gives the first component, 4 the second and 1
// the third. Index 3 is thus 240, 0, 240 and index 4 is 0, 240, 0. Higher bits are ignored, so
// entry 8 repeats entry 0.
Palette kty_palette() {
  Palette palette{};
  for (std::size_t i = 0; i < kPaletteEntries; ++i)
    palette[i] = {static_cast<uint8_t>(i & 2 ? 240 : 0), static_cast<uint8_t>(i & 4 ? 240 : 0),
                  static_cast<uint8_t>(i & 1 ? 240 : 0)};
  return palette;
}

// Encodes and decodes each picture through the C interface alone and expects the very same struct
// back. The KTY cases need kty_palette, since KTY takes no colours other than its own eight.
TEST(LibraryInterface, EncodedPicturesDecodeToThemselves) {
  Palette eight_bit = level_palette();
  eight_bit[3] = {1, 2, 3};  // MAKI keeps any 8-bit components
  struct Case {
    const char* name;
    planar_format format;
    IndexedPicture picture;
    Palette palette;
  } const cases[] = {
      {"vhp 400", PLANAR_VHP, test_card(400, 16), level_palette()},
      {"vhp 200, 8 colours", PLANAR_VHP, test_card(200, 8), level_palette()},
      {"vhp random", PLANAR_VHP, random_picture(3), level_palette()},
      {"maki", PLANAR_MAKI, test_card(400, 16), eight_bit},
      {"kty 200", PLANAR_KTY, test_card(200, 8), kty_palette()},
      {"kty 400", PLANAR_KTY, random_picture(5, 400, 8), kty_palette()},
      {"blk", PLANAR_BLK, dithered_picture(9), level_palette()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto source = picture_of(c.picture, c.palette);
    unsigned char* data = nullptr;
    std::size_t size = 0;
    ASSERT_EQ(planar_encode(c.format, source.get(), &data, &size), PLANAR_OK);
    ASSERT_NE(data, nullptr);
    auto decoded = new_picture();
    const int status = planar_decode(c.format, data, size, decoded.get());
    // Freed before the status is asserted, so a failed decode does not leak the buffer. The
    // encoder's buffer must go back through planar_free.
    planar_free(data);
    ASSERT_EQ(status, PLANAR_OK);
    // Compares size, aspect, palette and all pixel rows at once, including the unused ones. This
    // works because both structs began as zeros.
    EXPECT_EQ(std::memcmp(decoded.get(), source.get(), sizeof(planar_picture)), 0);
  }
}

// Each refusal must leave the outputs as null and 0, so a caller who ignores the status is not
// left with a stale pointer.
TEST(LibraryInterface, EncodingRefusesWhatDoesNotFitAndNulls) {
  const auto card = picture_of(test_card(400, 16), level_palette());
  // Points at the card itself to have a non-null start value. It is never read or freed through
  // this pointer.
  unsigned char* data = reinterpret_cast<unsigned char*>(card.get());  // must be cleared
  std::size_t size = 1;
  // Checks the cleared outputs after the call and hands the status back, so that each line below
  // states just the expected reason.
  const auto refused = [&](planar_format format, const planar_picture* picture) {
    const int status = planar_encode(format, picture, &data, &size);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    return status;
  };
  auto odd = picture_of(test_card(400, 16), level_palette());
  odd->palette[5][1] = 7;  // not a 4-bit level
  EXPECT_EQ(refused(PLANAR_VHP, odd.get()), PLANAR_ERROR_PICTURE);
  EXPECT_EQ(refused(PLANAR_BLK, odd.get()), PLANAR_ERROR_PICTURE);
  EXPECT_EQ(refused(PLANAR_KTY, card.get()), PLANAR_ERROR_PICTURE);  // 16 colours
  auto short_card = picture_of(test_card(200, 16), level_palette());
  // MAKI holds 400 rows only, and planar_encode does not double rows; planar_fit does that.
  EXPECT_EQ(refused(PLANAR_MAKI, short_card.get()), PLANAR_ERROR_PICTURE);
  auto large = picture_of(test_card(400, 16), level_palette());
  large->width = 1000;
  EXPECT_EQ(refused(PLANAR_BLK, large.get()), PLANAR_ERROR_PICTURE);
  // The width is put back first, so the pixel set next is the only reason left to refuse.
  large->width = 640;
  // Index 16 is one past the last of the 16 palette entries.
  large->pixels[7] = 16;
  EXPECT_EQ(refused(PLANAR_MAKI, large.get()), PLANAR_ERROR_PICTURE);
  EXPECT_STREQ(planar_status_text(PLANAR_ERROR_PICTURE), "the picture does not fit the format");

  EXPECT_EQ(refused(PLANAR_UNKNOWN, card.get()), PLANAR_ERROR_FORMAT);
  EXPECT_EQ(refused(PLANAR_VHP, nullptr), PLANAR_ERROR_ARGUMENT);
  EXPECT_EQ(planar_encode(PLANAR_VHP, card.get(), nullptr, &size), PLANAR_ERROR_ARGUMENT);
  EXPECT_EQ(planar_encode(PLANAR_VHP, card.get(), &data, nullptr), PLANAR_ERROR_ARGUMENT);
  // Freeing null must do nothing, as with free.
  planar_free(nullptr);
}

// An image as an editor holds it: a colour table of full-range components and one index a
// pixel.
struct FitImage {
  // Three bytes a colour in the order red, green, blue; the number of colours is the size divided
  // by 3.
  std::vector<unsigned char> colours;
  IndexedPicture picture;
  // The result points into this object's vectors, so it is valid only while the FitImage lives and
  // neither vector is resized.
  planar_image image() const {
    return {static_cast<unsigned>(picture.width), static_cast<unsigned>(picture.height),
            colours.data(), colours.size() / 3, picture.pixels.data()};
  }
};

// The test card with its palette at v x 17, as the PNG and the editors show it.
FitImage shown_card(int height, int colours) {
  // Spreads the palette from steps of 16 to the full range: 240 becomes 240 / 16 * 17 = 255, and
  // 160 becomes 170.
  FitImage fit{{}, test_card(height, colours)};
  for (const auto& entry : level_palette())
    for (const uint8_t byte : entry)
      fit.colours.push_back(static_cast<unsigned char>(byte / 16 * 17));
  return fit;
}

// planar_fit: what fits becomes the picture planar_encode takes, what does not is named with
// the words planar convert uses (before its own advice on how to make it fit).
TEST(LibraryInterface, FitsImagesOrSaysWhyNot) {
  // Each image below differs from a fitting one in one respect, so each misfit has a single cause.
  FitImage card = shown_card(400, 16);
  FitImage wide = card;
  wide.picture = IndexedPicture(800, 600);
  FitImage many = card;  // 17 colours in use
  // The new colour is itself at 4-bit levels (1, 2 and 3 times 17), so the count of 17 is the only
  // thing wrong. The pixel set next uses it, since colours nobody uses are not what is counted.
  many.colours.insert(many.colours.end(), {17, 34, 51});
  many.picture.pixels[5] = 16;
  FitImage odd = card;  // one colour off the 4-bit levels
  // Byte 13 is the second component of colour 4, which becomes 0,100,0. The nearest level is 6 *
  // 17 = 102, the value the rounding warning names further down.
  odd.colours[3 * 4 + 1] = 100;
  FitImage kty_card = shown_card(200, 8);
  // KTY's eight colours at 255 in the order of their indices, so the pixels keep their numbers
  // when fitted.
  kty_card.colours = {0, 0,   0, 0, 0,   255, 255, 0,   0, 255, 0,   255,
                      0, 255, 0, 0, 255, 255, 255, 255, 0, 255, 255, 255};
  FitImage paired = shown_card(200, 16);
  const IndexedPicture short_card = test_card(200, 16);
  // Each row of the 200-row card is written twice, which makes a 400-row picture that could be
  // halved.
  paired.picture = IndexedPicture(640, 400);
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 640; ++x) paired.picture.at(x, y) = short_card.at(x, y / 2);
  // Rows 6 and 7 both came from row 3 of the short card. Changing one pixel in row 7 breaks that
  // pair, and the message must name it.
  paired.picture.at(3, 7) ^= 1;
  struct Case {
    const char* name;
    planar_format format;
    // A reference, so the images above must outlive the table.
    const FitImage& image;
    unsigned flags;
    int misfit;
    const char* message;
  } const cases[] = {
      {"the card", PLANAR_VHP, card, 0, PLANAR_FITS, ""},
      {"size", PLANAR_VHP, wide, 0, PLANAR_MISFIT_SIZE,
       "a VHP picture is 640 x 400 or 640 x 200, not 800 x 600"},
      {"size, 400 rows only", PLANAR_BLK, wide, 0, PLANAR_MISFIT_SIZE,
       "a BLK picture is 640 x 400, not 800 x 600"},
      {"17 colours", PLANAR_VHP, many, 0, PLANAR_MISFIT_COLOURS,
       "17 colours at 4-bit levels do not fit: a VHP picture has at most 16"},
      {"17 colours, MAKI", PLANAR_MAKI, many, 0, PLANAR_MISFIT_COLOURS,
       "17 colours do not fit: a MAKI picture has at most 16"},
      {"16 colours, KTY", PLANAR_KTY, card, 0, PLANAR_MISFIT_KTY_COLOURS,
       "14 colours are not among KTY's eight (black, blue, red, magenta, green, cyan, yellow, "
       "white; components 0 and 255, or 240), the first 0,0,170"},
      {"KTY's own", PLANAR_KTY, kty_card, 0, PLANAR_FITS, ""},
      {"200 rows to MAKI", PLANAR_MAKI, kty_card, 0, PLANAR_FITS, ""},
      {"200 rows, not doubled", PLANAR_BLK, kty_card, PLANAR_FIT_NO_DOUBLE, PLANAR_MISFIT_NO_DOUBLE,
       "a BLK picture is 640 x 400, not 640 x 200"},
      {"halved", PLANAR_VHP, paired, PLANAR_FIT_HALVE, PLANAR_MISFIT_PAIRED_ROWS,
       "rows 6 and 7 differ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const planar_image image = c.image.image();
    auto picture = new_picture();
    planar_fit_report report;
    const int status = planar_fit(c.format, &image, c.flags, picture.get(), &report);
    // A misfit is reported as PLANAR_ERROR_PICTURE, with the reason and its wording in the report;
    // a fit has an empty message.
    EXPECT_EQ(status, c.misfit == PLANAR_FITS ? PLANAR_OK : PLANAR_ERROR_PICTURE);
    EXPECT_EQ(report.misfit, c.misfit);
    EXPECT_STREQ(report.message, c.message);
    EXPECT_EQ(report.warning_count, 0u);
    if (status != PLANAR_OK) continue;
    // What fits encodes, and decodes to the image's pixels (rows doubled for MAKI).
    unsigned char* data = nullptr;
    std::size_t size = 0;
    ASSERT_EQ(planar_encode(c.format, picture.get(), &data, &size), PLANAR_OK);
    auto decoded = new_picture();
    ASSERT_EQ(planar_decode(c.format, data, size, decoded.get()), PLANAR_OK);
    planar_free(data);
    // A 200-row image fitted to MAKI comes back with 400 rows, so 400 / 200 = 2 and decoded rows 6
    // and 7 are both compared with image row 3. In the other cases it is 1.
    const int repeat = static_cast<int>(decoded->height) / c.image.picture.height;
    for (int y = 0; y < static_cast<int>(decoded->height); ++y)
      ASSERT_EQ(
          std::memcmp(decoded->pixels + 640 * y, &c.image.picture.pixels[640 * (y / repeat)], 640),
          0)
          << y;
    // The first pixel stands for the palette: its colour in the image against its colour after the
    // round trip.
    const unsigned char* first = &c.image.colours[3 * c.image.picture.pixels[0]];
    const unsigned char* got = decoded->palette[decoded->pixels[0]];
    // MAKI keeps the full 8 bits, so 255 stays 255. The others store 4-bit levels in the high half
    // of the byte, so 255 / 17 * 16 gives 240.
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(got[k], c.format == PLANAR_MAKI ? first[k] : first[k] / 17 * 16);
  }

  // Warnings: levels rounded; what nearest changed.
  planar_image image = odd.image();
  auto picture = new_picture();
  planar_fit_report report;
  // A colour off the levels is no misfit: it is rounded, the call succeeds, and the report says so
  // in a warning.
  ASSERT_EQ(planar_fit(PLANAR_BLK, &image, 0, picture.get(), &report), PLANAR_OK);
  ASSERT_EQ(report.warning_count, 1u);
  EXPECT_STREQ(report.warnings[0],
               "1 colour is not at 4-bit levels (v x 17 or v x 16) and was rounded to the "
               "nearest, 0,100,0 to 0,102,0");
  image = many.image();
  // The same image was refused without this flag. Now the one pixel with the seventeenth colour is
  // moved to the nearest of the others, and the warning counts it.
  ASSERT_EQ(planar_fit(PLANAR_MAKI, &image, PLANAR_FIT_NEAREST, picture.get(), &report), PLANAR_OK);
  ASSERT_EQ(report.warning_count, 1u);
  EXPECT_STREQ(report.warnings[0], "changed 1 pixel (1 colour) to the nearest of the 16 most used");

  // Arguments.
  image = card.image();
  EXPECT_EQ(planar_fit(PLANAR_VHP, &image, 0, picture.get(), nullptr), PLANAR_ERROR_ARGUMENT);
  EXPECT_EQ(planar_fit(PLANAR_VHP, nullptr, 0, picture.get(), &report), PLANAR_ERROR_ARGUMENT);
  EXPECT_EQ(planar_fit(PLANAR_VHP, &image, 0, nullptr, &report), PLANAR_ERROR_ARGUMENT);
  EXPECT_EQ(planar_fit(PLANAR_UNKNOWN, &image, 0, picture.get(), &report), PLANAR_ERROR_FORMAT);
  // Pixels that index past the colour table are a mistake of the caller, not a misfit, so the
  // status is the argument error.
  image.colour_count = 5;  // the card uses all 16
  EXPECT_EQ(planar_fit(PLANAR_VHP, &image, 0, picture.get(), &report), PLANAR_ERROR_ARGUMENT);
  image.colour_count = 0;
  EXPECT_EQ(planar_fit(PLANAR_VHP, &image, 0, picture.get(), &report), PLANAR_ERROR_ARGUMENT);
}

// Decodes each input once on one thread for reference, then lets eight threads decode them in
// overlapping order. Any state shared between calls would show as a status or a picture that
// differs from the reference.
TEST(LibraryInterface, DecodesOnSeveralThreadsAtOnce) {
  std::vector<std::pair<planar_format, Bytes>> inputs;
  for (const char* name : {"vhp", "mki", "kty", "blk"}) {
    const Bytes bytes = read_file(std::string(SOURCE_DIR) + "/examples/testcard." + name);
    inputs.push_back(
        {planar_detect(bytes.data(), bytes.size(), (std::string("x.") + name).c_str()), bytes});
  }
  // Half a VHP file, so that damaged input also runs next to whole files. Whatever status it gives
  // on one thread is the one expected later.
  Bytes damaged = inputs[0].second;
  damaged.resize(damaged.size() / 2);
  inputs.push_back({PLANAR_VHP, damaged});

  std::vector<std::unique_ptr<planar_picture>> expected;
  std::vector<int> expected_status;
  for (const auto& [format, bytes] : inputs) {
    expected.push_back(new_picture());
    expected_status.push_back(
        planar_decode(format, bytes.data(), bytes.size(), expected.back().get()));
  }

  constexpr int kThreads = 8;
  constexpr int kRounds = 6;
  // One counter a thread, all made before the threads start. Each thread writes only its own, so
  // no lock is needed.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference and stays alive until the threads are joined below.
    threads.emplace_back([&, t] {
      // Reused for all rounds of the thread, so a 200-row picture that follows a 400-row one
      // matches only if the old rows are cleared.
      auto picture = new_picture();
      for (int round = 0; round < kRounds; ++round) {
        // Neighbouring threads start on different inputs and move on each round: with five inputs,
        // thread 3 in round 4 takes 7 % 5 = 2, the KTY example.
        const std::size_t i = static_cast<std::size_t>(t + round) % inputs.size();
        const int status = planar_decode(inputs[i].first, inputs[i].second.data(),
                                         inputs[i].second.size(), picture.get());
        // Pictures are compared only after success; for a failed decode the status alone has to
        // match.
        if (status != expected_status[i] ||
            (status == PLANAR_OK &&
             std::memcmp(picture.get(), expected[i].get(), sizeof(planar_picture)) != 0))
          ++mismatches[t];
      }
    });
  }
  // All threads must have ended before the counters are read, and a std::thread destroyed unjoined
  // ends the program.
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

// ---- planar_inspect ---------------------------------------------------------------------------

// Every warning text of an inspection, in the order of the bits.
std::vector<std::string> warning_texts(const planar_inspection& inspection) {
  std::vector<std::string> texts;
  // The bit is shifted out at the top and becomes 0, which ends the loop after every bit of an
  // unsigned has been tried.
  for (unsigned bit = 1; bit != 0; bit <<= 1) {
    if ((inspection.warnings & bit) == 0) continue;
    char text[200];
    const std::size_t length = planar_warning_text(&inspection, bit, text, sizeof text);
    // The returned length leaves out the closing null. EXPECT is used because ASSERT cannot stand
    // in a function that returns a value.
    EXPECT_EQ(length, std::strlen(text));
    EXPECT_LE(length, 128u);
    texts.emplace_back(text);
  }
  return texts;
}

// Overwrites the first bytes and keeps the length, so size warnings stay as they were. The start
// must not be longer than the bytes.
Bytes with_start(Bytes bytes, std::string_view start) {
  std::copy(start.begin(), start.end(), bytes.begin());
  return bytes;
}

// Complete files of the right kind must raise no warning at all, so that a warning means something
// when it does appear.
TEST(LibraryInspect, TheExamplesLookSound) {
  for (const auto& [name, format, colours] :
       {std::tuple{"testcard.vhp", PLANAR_VHP, 16u}, std::tuple{"testcard.mki", PLANAR_MAKI, 16u},
        std::tuple{"testcard.kty", PLANAR_KTY, 8u}, std::tuple{"testcard.blk", PLANAR_BLK, 16u}}) {
    const Bytes bytes = read_file(std::string(SOURCE_DIR) + "/examples/" + name);
    planar_inspection found;
    // The format is left unknown, so inspection has to find it from the magic or the name.
    ASSERT_EQ(planar_inspect(PLANAR_UNKNOWN, bytes.data(), bytes.size(), name, &found), PLANAR_OK);
    EXPECT_EQ(found.format, format) << name;
    EXPECT_EQ(found.colours, colours) << name;
    EXPECT_EQ(found.warnings, 0u) << name << ": " << testing::PrintToString(warning_texts(found));
    EXPECT_EQ(found.file_size, bytes.size());
  }
  vhp_test::VhpOptions three_planes;
  // Replaces the default options with these two bits alone; inspection must then count 8 colours,
  // not 16.
  three_planes.header = vhp_test::kFullHeight | vhp_test::kOwnPalette;
  const Bytes eight = vhp_test::encode_vhp(with_palette(test_card(400, 8)), three_planes).file;
  planar_inspection found;
  ASSERT_EQ(planar_inspect(PLANAR_VHP, eight.data(), eight.size(), nullptr, &found), PLANAR_OK);
  EXPECT_EQ(found.colours, 8u);
}

// Gives each warning in words, in the order of its bits. Bytes of another kind are an error only
// when the format was told from the name; the same PNG bytes given as PLANAR_BLK return PLANAR_OK
// with the same warnings.
TEST(LibraryInspect, SignsOfAnotherFileAndTheirWords) {
  const Bytes blk = read_file(std::string(SOURCE_DIR) + "/examples/testcard.blk");
  const Bytes vhp = read_file(std::string(SOURCE_DIR) + "/examples/testcard.vhp");
  const Bytes kty = read_file(std::string(SOURCE_DIR) + "/examples/testcard.kty");
  const Bytes maki = read_file(std::string(SOURCE_DIR) + "/examples/testcard.mki");
  Bytes one_high = blk;
  // 0x1F has a bit in its upper half, and byte 7 is one of the 48 palette bytes, so exactly one is
  // counted.
  one_high[7] = 0x1F;
  Bytes kty_long = kty;
  kty_long.resize(kty.size() + 5, 0);
  // A group of mode 0, its three pattern bytes, no rectangles, one point beyond the grid.
  const Bytes kty_outside = {0, 1, 2, 3, 0xFF, 200, 5, 0xFF, 0xFF};
  // No groups and every cell's pattern: a sound KTY file may start like a JPEG.
  Bytes kty_jpeg(1 + 160 * 100 * 3, 0xD8);
  // A first byte of 0xFF closes the group list at once, leaving 160 * 100 * 3 = 48000 pattern
  // bytes, all present. The start then reads FF D8 FF, but the file is complete as KTY, so it is
  // warned about and not refused.
  kty_jpeg[0] = 0xFF;
  kty_jpeg[2] = 0xFF;

  // The counts follow from the bytes. The PNG start has five bytes of 0x10 or more among its
  // eight, hence 5 palette bytes. GIF89a has six, but in VHP the first is the header byte, which
  // leaves 5. The BMP start needs an explicit length of 6, as its last byte is a null.
  struct Case {
    const char* what;
    planar_format format;  // PLANAR_UNKNOWN: told from the name
    const char* name;
    Bytes bytes;
    int status;
    std::vector<std::string> texts;
  } const cases[] = {
      {"short BLK",
       PLANAR_BLK,
       nullptr,
       Bytes(100, 0),
       PLANAR_OK,
       {"100 bytes long, where a BLK file is 128048 (what is missing is colour 0)"}},
      {"one byte of BLK",
       PLANAR_UNKNOWN,
       "x.blk",
       Bytes(1, 0),
       PLANAR_OK,
       {"1 byte long, where a BLK file is 128048 (what is missing is colour 0)"}},
      {"long BLK",
       PLANAR_BLK,
       nullptr,
       Bytes(blk.size() + 1, 0),
       PLANAR_OK,
       {"128049 bytes long, where a BLK file is 128048 (the rest is ignored)"}},
      {"one high palette byte",
       PLANAR_BLK,
       nullptr,
       one_high,
       PLANAR_OK,
       {"1 of the 48 palette bytes has its high bits set"}},
      {"text read as BLK",
       PLANAR_UNKNOWN,
       "notes.blk",
       with_start(blk, std::string(64, 'a')),
       PLANAR_OK,
       {"starts with text", "48 of the 48 palette bytes have their high bits set"}},
      {"PNG named .blk",
       PLANAR_UNKNOWN,
       "x.blk",
       with_start(blk, "\x89PNG\r\n\x1a\n"),
       PLANAR_ERROR_OTHER_KIND,
       {"looks like a PNG picture, not BLK", "5 of the 48 palette bytes have their high bits set"}},
      {"PNG given as BLK",
       PLANAR_BLK,
       "x.blk",
       with_start(blk, "\x89PNG\r\n\x1a\n"),
       PLANAR_OK,
       {"looks like a PNG picture, not BLK", "5 of the 48 palette bytes have their high bits set"}},
      {"GIF named .vhp",
       PLANAR_UNKNOWN,
       "x.vhp",
       with_start(vhp, "GIF89a"),
       PLANAR_ERROR_OTHER_KIND,
       {"looks like a GIF picture, not VHP", "5 of the 48 palette bytes have their high bits set",
        "header byte 0x47 has bits 3 to 7 set"}},
      {"JPEG named .kty",
       PLANAR_UNKNOWN,
       "x.kty",
       with_start(kty, "\xFF\xD8\xFF\xE0"),
       PLANAR_ERROR_OTHER_KIND,
       {"looks like a JPEG picture, not KTY", "ends 30356 bytes before the picture is complete"}},
      {"zip named .blk",
       PLANAR_UNKNOWN,
       "x.blk",
       with_start(Bytes(300, 0), "PK\x03\x04"),
       PLANAR_ERROR_OTHER_KIND,
       {"looks like a zip archive, not BLK",
        "300 bytes long, where a BLK file is 128048 (what is missing is colour 0)",
        "2 of the 48 palette bytes have their high bits set"}},
      {"BMP named .blk",
       PLANAR_UNKNOWN,
       "x.blk",
       with_start(Bytes(blk.size(), 0), std::string_view("BM\x30\xF4\x01\x00", 6)),
       PLANAR_ERROR_OTHER_KIND,
       {"looks like a BMP picture, not BLK", "4 of the 48 palette bytes have their high bits set"}},
      {"MAKI magic of no variant",
       PLANAR_UNKNOWN,
       "x.blk",
       with_start(blk, "MAKI01C"),
       PLANAR_ERROR_OTHER_KIND,
       {"looks like a MAKI picture, not BLK",
        "7 of the 48 palette bytes have their high bits set"}},
      {"a sound KTY file that starts like a JPEG",
       PLANAR_UNKNOWN,
       "x.kty",
       kty_jpeg,
       PLANAR_OK,
       {"looks like a JPEG picture, not KTY"}},
      {"KTY with a tail",
       PLANAR_KTY,
       nullptr,
       kty_long,
       PLANAR_OK,
       {"5 bytes after the end of the picture"}},
      {"KTY cut short",
       PLANAR_KTY,
       nullptr,
       Bytes(kty.begin(), kty.end() - 1),
       PLANAR_OK,
       {"ends 1 byte before the picture is complete"}},
      {"KTY that runs out in its groups",
       PLANAR_KTY,
       nullptr,
       Bytes{2, 0, 0},
       PLANAR_OK,
       {"ends before the picture is complete"}},
      {"KTY point outside the grid",
       PLANAR_KTY,
       nullptr,
       kty_outside,
       PLANAR_OK,
       {"1 of its rectangles and points reaches outside the 160 x 100 cell grid",
        "ends 48000 bytes before the picture is complete"}},
      {"MAKI cut in its header",
       PLANAR_MAKI,
       nullptr,
       Bytes(maki.begin(), maki.begin() + 100),
       PLANAR_OK,
       {"ends within the header and flag A"}},
      {"MAKI cut in its streams",
       PLANAR_UNKNOWN,
       nullptr,
       Bytes(maki.begin(), maki.end() - 3),
       PLANAR_OK,
       {"ends 3 bytes before the lengths in its header say (read as zeros)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    planar_inspection found;
    // The record is read even after PLANAR_ERROR_OTHER_KIND, so inspection must fill it in that
    // case too.
    EXPECT_EQ(planar_inspect(c.format, c.bytes.data(), c.bytes.size(), c.name, &found), c.status);
    EXPECT_EQ(warning_texts(found), c.texts);
  }
}

// As with decoding, a null pointer with length 0 is an empty file, while null with a length is an
// argument error.
TEST(LibraryInspect, EmptyUnknownAndArguments) {
  planar_inspection found;
  const uint8_t byte = 0;
  for (const planar_format format : {PLANAR_VHP, PLANAR_MAKI, PLANAR_KTY, PLANAR_BLK})
    EXPECT_EQ(planar_inspect(format, nullptr, 0, nullptr, &found), PLANAR_ERROR_EMPTY);
  EXPECT_EQ(planar_inspect(PLANAR_UNKNOWN, &byte, 0, "x.kty", &found), PLANAR_ERROR_EMPTY);
  // The format told from the name is set even when the file is empty.
  EXPECT_EQ(found.format, PLANAR_KTY);
  EXPECT_EQ(planar_inspect(PLANAR_UNKNOWN, &byte, 1, "x.png", &found), PLANAR_ERROR_FORMAT);
  EXPECT_EQ(planar_inspect(static_cast<planar_format>(9), &byte, 1, nullptr, &found),
            PLANAR_ERROR_FORMAT);
  EXPECT_EQ(planar_inspect(PLANAR_BLK, nullptr, 1, nullptr, &found), PLANAR_ERROR_ARGUMENT);
  EXPECT_EQ(planar_inspect(PLANAR_BLK, &byte, 1, nullptr, nullptr), PLANAR_ERROR_ARGUMENT);
  EXPECT_STREQ(planar_status_text(PLANAR_ERROR_OTHER_KIND), "looks like a file of another kind");
}

// The text function keeps to the rules of snprintf: it cuts to the buffer, closes with a null and
// returns the length the whole text would have.
TEST(LibraryInspect, WarningTextsAsSnprintfWritesThem) {
  // One byte too long and all zeros, so no palette byte has high bits and the size warning is the
  // only one.
  const Bytes blk(128049, 0);
  planar_inspection found;
  ASSERT_EQ(planar_inspect(PLANAR_BLK, blk.data(), blk.size(), nullptr, &found), PLANAR_OK);
  ASSERT_EQ(found.warnings, unsigned{PLANAR_WARNING_SIZE});
  const std::string whole = "128049 bytes long, where a BLK file is 128048 (the rest is ignored)";
  // Filled with x, so that a text which was not closed or not written would show.
  char text[8] = "xxxxxxx";
  // A buffer of 5 takes four characters and the closing null, yet the full length is returned.
  EXPECT_EQ(planar_warning_text(&found, PLANAR_WARNING_SIZE, text, 5), whole.size());
  EXPECT_STREQ(text, "1280");
  // A null buffer of size 0 is allowed and measures the text without writing it.
  EXPECT_EQ(planar_warning_text(&found, PLANAR_WARNING_SIZE, nullptr, 0), whole.size());
  // Asking for a warning that this inspection does not have gives an empty string and 0.
  EXPECT_EQ(planar_warning_text(&found, PLANAR_WARNING_TEXT, text, sizeof text), 0u);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(planar_warning_text(nullptr, PLANAR_WARNING_SIZE, text, sizeof text), 0u);
  // A caller that read only the start of a longer file gives the file's own length.
  found.file_size = 2147483648ull;
  EXPECT_EQ(warning_texts(found), std::vector<std::string>{"2147483648 bytes long, where a BLK "
                                                           "file is 128048 (the rest is ignored)"});
}

}  // namespace

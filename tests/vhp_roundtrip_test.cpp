// Pictures made by the test encoder decode to exactly the pixels and palette it intended.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/vhp_decoding.h"
#include "tests/support/vhp_encoder.h"

namespace {

using vhp_test::SymbolKind;
using vhp_test::VhpOptions;

struct Shape {
  int height;
  int colours;
};
// The two header bits are independent: one picks 400 or 200 rows, the other 16 or 8 colours.
Shape shape_of(uint8_t header) {
  return {(header & vhp_test::kFullHeight) ? 400 : 200, (header & vhp_test::kFourPlanes) ? 16 : 8};
}

// Encodes source, decodes the bytes in memory and compares the result with encoding.expected, the
// encoder's own account of what the file should give. A failed ASSERT leaves only this helper, so
// the calling loop goes on to its next case and what tells the cases apart.
void expect_round_trip(const IndexedPicture& source, const VhpOptions& options,
                       const std::string& what) {
  const vhp_test::VhpEncoding encoding = vhp_test::encode_vhp(source, options);
  PictureBox box;
  // An empty string means success; otherwise it is the decoder's message, and the picture isn't
  // looked at.
  ASSERT_EQ(vhp_test::decode_bytes(encoding.file, box), "") << what;
  const Picture& p = box.picture;
  EXPECT_EQ(p.width, 640) << what;
  // A 200-row picture must come out with aspect 1:2. A 400-row one has no aspect, given as 0:0.
  const bool tall = !(options.header & vhp_test::kFullHeight);
  EXPECT_EQ(p.height, tall ? 200 : 400) << what;
  EXPECT_EQ(p.aspect_x, tall ? 1 : 0) << what;
  EXPECT_EQ(p.aspect_y, tall ? 2 : 0) << what;
  // The OR is 0 only when all three fields are 0.
  EXPECT_EQ(p.origin_x | p.origin_y | p.pmt_extra, 0) << what;
  EXPECT_TRUE(indices_of(p) == encoding.expected) << what;
  // Eight colours need three planes, so the fourth must be zero through all its kPlaneBytes; a
  // stray bit there would select a colour above 7.
  if (!(options.header & vhp_test::kFourPlanes)) {
    for (std::size_t i = 0; i < kPlaneBytes; ++i) ASSERT_EQ(p.planes[3][i], 0) << what;
  }
}

TEST(VhpRoundTrip, EveryHeaderCombination) {
  // Bits 3 to 7 of the header mean nothing.
  for (const int high : {0x00, 0xF8}) {
    // Together the two loops give 16 headers. With bits 5, for example, 0x05 and 0xFD must decode
    // to the same shape.
    for (int bits = 0; bits < 8; ++bits) {
      VhpOptions options;
      options.header = static_cast<uint8_t>(high | bits);
      const Shape shape = shape_of(options.header);
      IndexedPicture card = test_card(shape.height, shape.colours);
      // Only the palette of this two-row picture is used. Its seed is bits, so the palette changes
      // with the low header bits.
      card.palette = random_picture(bits, 2, 16).palette;
      expect_round_trip(card, options, "header " + std::to_string(options.header));
    }
  }
}

// Guards the other tests: if the card stopped producing some record or symbol kind, their round
// trips would still pass without covering it.
TEST(VhpRoundTrip, TestCardUsesEveryRecordAndSymbolKind) {
  const vhp_test::VhpEncoding encoding = vhp_test::encode_vhp(test_card(400, 16));
  const vhp_test::VhpStats& stats = encoding.stats;
  EXPECT_GT(stats.new_records, 0);
  EXPECT_GT(stats.cached_records, 0);
  EXPECT_GT(stats.two_row_records, 0);
  EXPECT_GT(stats.leftovers, 0);
  // The count check is needed because at() throws for a kind that never occurred, where a plain
  // failure with the kind's number is wanted.
  for (const SymbolKind kind :
       {SymbolKind::kSolid, SymbolKind::kRegion, SymbolKind::kAbove, SymbolKind::kCopyLeft,
        SymbolKind::kSplit, SymbolKind::kBlend, SymbolKind::kRecolour, SymbolKind::kRaw})
    EXPECT_GT(stats.symbols.count(kind) ? stats.symbols.at(kind) : 0, 0) << static_cast<int>(kind);
}

TEST(VhpRoundTrip, EachSymbolFamilyPreferred) {
  // Each family first in turn, so it carries every cell it can.
  const std::vector<SymbolKind> all = VhpOptions{}.kinds;
  for (std::size_t first = 0; first < all.size(); ++first) {
    // 0x07 gives 400 rows in 16 colours and 0x00 gives 200 rows in 8, so each family meets both
    // shapes.
    for (const uint8_t header : {uint8_t{0x07}, uint8_t{0x00}}) {
      VhpOptions options;
      options.header = header;
      // Moves one family to the front and keeps the others in their usual order: first = 2 gives
      // 2, 0, 1, 3 and so on. No family is dropped, so cells the first can't carry still have an
      // encoding.
      options.kinds = {all[first]};
      for (std::size_t k = 0; k < all.size(); ++k)
        if (k != first) options.kinds.push_back(all[k]);
      const Shape shape = shape_of(header);
      expect_round_trip(test_card(shape.height, shape.colours), options,
                        "family " + std::to_string(first) + " header " + std::to_string(header));
    }
  }
}

TEST(VhpRoundTrip, IndexWidthsAndRegionChoices) {
  struct Case {
    const char* name;
    int index_width;
    bool regions, two_row, leftovers;
    int min_region_cells;
  };
  // A 1-bit index can tell only two values apart, the tightest case here. The last case switches
  // off two-row records and leftovers along with the regions.
  const std::vector<Case> cases = {
      {"1-bit indices", 1, true, true, true, 2},       {"3-bit indices", 3, true, true, true, 2},
      {"no two-row records", 8, true, false, true, 2}, {"no leftovers", 8, true, true, false, 2},
      {"large regions only", 5, true, true, true, 40}, {"no regions", 8, false, false, false, 2},
  };
  for (const Case& c : cases) {
    VhpOptions options;
    options.index_width = c.index_width;
    options.regions = c.regions;
    options.two_row = c.two_row;
    options.leftovers = c.leftovers;
    options.min_region_cells = c.min_region_cells;
    expect_round_trip(test_card(400, 16), options, c.name);
  }
}

TEST(VhpRoundTrip, RandomPixelsAreMostlyRaw) {
  for (const uint8_t header : {uint8_t{0x03}, uint8_t{0x04}}) {
    VhpOptions options;
    options.header = header;
    const Shape shape = shape_of(header);
    const IndexedPicture source = random_picture(11, shape.height, shape.colours);
    // This pass must come before the options are cut down below, since both share one options
    // object.
    expect_round_trip(source, options, "random " + std::to_string(header));
    options.kinds.clear();  // raw nibbles only
    options.regions = false;
    expect_round_trip(source, options, "raw only " + std::to_string(header));
  }
}

TEST(VhpRoundTrip, BytesAfterTheLastSymbolAreIgnored) {
  const vhp_test::VhpEncoding encoding = vhp_test::encode_vhp(test_card(200, 8), {.header = 0});
  Bytes longer = encoding.file;
  longer.insert(longer.end(), {0xFF, 0x00, 0x5A});
  PictureBox plain, padded;
  ASSERT_EQ(vhp_test::decode_bytes(encoding.file, plain), "");
  ASSERT_EQ(vhp_test::decode_bytes(longer, padded), "");
  // Compares the contents of all four planes, kPlaneBytes each, not the pointers to them.
  for (int k = 0; k < 4; ++k)
    EXPECT_TRUE(std::equal(plain.picture.planes[k], plain.picture.planes[k] + kPlaneBytes,
                           padded.picture.planes[k]));
  // One byte short fails instead.
  Bytes shorter(encoding.file.begin(), encoding.file.end() - 1);
  // The last byte still holds bits the decoder needs, so dropping it can't go unnoticed as extra
  // bytes do.
  PictureBox cut;
  EXPECT_EQ(vhp_test::decode_bytes(shorter, cut), "[VHP-DECODER] Unexpected end-of-file.\n");
}

TEST(VhpRoundTrip, PaletteFieldsAndBuiltInPalettes) {
  // One region over the whole map: no pattern symbols follow the pattern code.
  auto file_with = [](uint8_t header, const std::array<uint8_t, 48>* fields) {
    vhp_test::VhpWriter w(header);
    if (fields) w.palette_fields(*fields);
    w.set_index_width(8);
    w.fixed_mask_code();
    w.cell_map(std::vector<uint8_t>(static_cast<std::size_t>(w.cell_rows()) * 160, 1));
    // One byte per plane, the high nibble for the four upper pixels and the low nibble for the
    // four lower ones. 0xF0 in plane 0 gives colour 1 above, and 0x0F in plane 1 gives colour 2
    // below.
    w.new_record({0xF0, 0x0F, 0, 0});
    w.fixed_pattern_code({0x02F});
    return w.finish();
  };
  // Three bytes per colour, each one's low four bits becoming the high nibble of the component:
  // 0xFF gives 0xF0, 0x10 gives 0x00 and 0x0C gives 0xC0. Byte 47 is 15 * 3 + 2, the last
  // component of colour 15, where 0xAB gives 0xB0.
  std::array<uint8_t, 48> fields{};
  fields[0] = 0xFF;  // only the low four bits count
  fields[1] = 0x10;
  fields[2] = 0x0C;
  fields[47] = 0xAB;
  PictureBox own;
  ASSERT_EQ(vhp_test::decode_bytes(file_with(0x07, &fields), own), "");
  EXPECT_EQ(own.picture.palette[0], (std::array<uint8_t, 3>{0xF0, 0x00, 0xC0}));
  EXPECT_EQ(own.picture.palette[15][2], 0xB0);
  EXPECT_EQ(own.picture.height, 400);

  PictureBox sixteen, eight;
  ASSERT_EQ(vhp_test::decode_bytes(file_with(0x02, nullptr), sixteen), "");
  ASSERT_EQ(vhp_test::decode_bytes(file_with(0x00, nullptr), eight), "");
  using Rgb = std::array<uint8_t, 3>;
  // Literal values pin both palettes down independently of the support table compared further on.
  // Entries from 8 up are checked for the eight-colour file too, although its pixels can't use
  // them.
  EXPECT_EQ(sixteen.picture.palette[1], (Rgb{0x00, 0x00, 0xC0}));
  EXPECT_EQ(sixteen.picture.palette[7], (Rgb{0x80, 0x80, 0x80}));
  EXPECT_EQ(sixteen.picture.palette[8], (Rgb{0xC0, 0xC0, 0xC0}));
  EXPECT_EQ(sixteen.picture.palette[14], (Rgb{0xF0, 0xF0, 0x00}));
  EXPECT_EQ(eight.picture.palette[3], (Rgb{0xF0, 0x00, 0xF0}));
  EXPECT_EQ(eight.picture.palette[7], (Rgb{0xF0, 0xF0, 0xF0}));
  EXPECT_EQ(eight.picture.palette[8], (Rgb{0x00, 0x00, 0x00}));
  EXPECT_EQ(eight.picture.palette[12], (Rgb{0x00, 0xF0, 0x00}));
  EXPECT_TRUE(sixteen.picture.palette == vhp_test::vhp_builtin_palette(true));
  EXPECT_TRUE(eight.picture.palette == vhp_test::vhp_builtin_palette(false));
  // The tile put colour 1 in the upper and colour 2 in the lower sub-rows.
  EXPECT_EQ(pixel_of(eight.picture, 639, 198), 1);
  // The bottom right corner: rows 198 and 199 are the two halves of the last cell row, so this
  // also shows that the region reached the end of the map.
  EXPECT_EQ(pixel_of(eight.picture, 639, 199), 2);
}

}  // namespace

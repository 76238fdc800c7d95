// PNG writer and reader. Built only where png_io is (libdeflate and libpng found).
#ifdef HAVE_PNG_IO

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "png/png_read.h"
#include "png/png_write.h"
#include "tests/support/pictures.h"
#include "tests/support/png_encoder.h"

namespace {

using Entries = std::vector<std::array<uint8_t, 3>>;

// The check here does not stop the calling test, so after a failed encode the caller goes on with
// whatever is in the returned bytes. The image struct is given a pointer to the pixels of p, which
// must stay alive during the call.
Bytes write_indexed(const IndexedPicture& p, int phys_x = 0, int phys_y = 0, int level = 6) {
  png::IndexedImage image{p.width, p.height, p.pixels.data(), p.palette, phys_x, phys_y};
  Bytes out;
  EXPECT_TRUE(png::encode_indexed(image, out, level));
  return out;
}

// Success is the empty string; any other result is the reason for the refusal. Tests therefore
// compare with "" before they look at the image.
std::string read(const Bytes& file, png::ReadImage& image) {
  return png::decode(file.data(), file.size(), image);
}

std::vector<std::string> chunk_types(const Bytes& file) {
  std::vector<std::string> types;
  for (const auto& chunk : png_chunks(file)) types.push_back(chunk.type);
  return types;
}

// The RGBA of an indexed picture, every pixel opaque.
Bytes rgba_of(const IndexedPicture& p) {
  Bytes rgba;
  for (uint8_t index : p.pixels) {
    rgba.insert(rgba.end(), p.palette[index].begin(), p.palette[index].end());
    rgba.push_back(255);
  }
  return rgba;
}

// Only the palette of the random picture is kept, as every pixel is overwritten after the resize.
// Because 7 and 16 share no factor, any 16 pixels in a row hold all 16 indices; seed 3 starts 3,
// 10, 1, 8.
IndexedPicture small_picture(int width, int height, uint32_t seed) {
  IndexedPicture p = random_picture(seed, 1);
  p.width = width;
  p.height = height;
  p.pixels.resize(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = (i * 7 + seed) % 16;
  return p;
}

TEST(PngWrite, IndexedReadsBackExactly) {
  struct Case {
    const char* name;
    IndexedPicture picture;
    int phys_x, phys_y, level;
  };
  // Two pixels share a byte at depth 4, so the widths 1, 641 and 3 leave half of the last byte of
  // each row unused, and the reader must not return that half as a pixel. The levels run from 0,
  // which stores without compressing, to 12.
  const Case cases[] = {
      {"card 400", test_card(400), 0, 0, 6},
      {"card 200, tall pixels", test_card(200), 2, 1, 6},
      {"random", random_picture(7), 0, 0, 6},
      {"card, stored", test_card(400), 0, 0, 0},
      {"card, fastest", test_card(400), 0, 0, 1},
      {"card, smallest", test_card(400), 0, 0, 12},
      {"one pixel", small_picture(1, 1, 3), 0, 0, 6},
      {"odd width", small_picture(641, 3, 5), 1, 1, 6},
      {"narrow and tall", small_picture(3, 1000, 9), 0, 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = write_indexed(c.picture, c.phys_x, c.phys_y, c.level);
    png::ReadImage image;
    ASSERT_EQ(read(file, image), "");
    EXPECT_EQ(image.width, c.picture.width);
    EXPECT_EQ(image.height, c.picture.height);
    EXPECT_EQ(image.colour_type, 3);
    EXPECT_EQ(image.bit_depth, 4);
    EXPECT_FALSE(image.interlaced);
    ASSERT_TRUE(image.indexed);
    EXPECT_EQ(image.indices, c.picture.pixels);
    // The palette is copied into a vector so that the comparison covers its length as well as its
    // colours.
    const Entries palette(c.picture.palette.begin(), c.picture.palette.end());
    EXPECT_EQ(image.palette, palette);
    EXPECT_EQ(image.rgba, rgba_of(c.picture));
    EXPECT_EQ(image.phys_x, c.phys_x);
    EXPECT_EQ(image.phys_y, c.phys_y);
    EXPECT_FALSE(image.phys_metre);
  }
}

TEST(PngWrite, IndexedChunksAreExactlyTheseFour) {
  const IndexedPicture card = test_card(200);
  const std::vector<std::string> plain = {"IHDR", "PLTE", "IDAT", "IEND"};
  const std::vector<std::string> with_phys = {"IHDR", "PLTE", "pHYs", "IDAT", "IEND"};
  EXPECT_EQ(chunk_types(write_indexed(card)), plain);
  EXPECT_EQ(chunk_types(write_indexed(card, 2, 0)), plain);  // both or none
  const Bytes file = write_indexed(card, 2, 1);
  ASSERT_EQ(chunk_types(file), with_phys);

  const Bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 8), signature);
  // Numbers in chunks are four bytes with the high byte first, so 0, 0, 2, 128 below is 2 * 256 +
  // 128 = 640.
  const auto chunks = png_chunks(file);
  // 640 x 200, depth 4, indexed, compression, filter method and interlace 0.
  EXPECT_EQ(chunks[0].data, (Bytes{0, 0, 2, 128, 0, 0, 0, 200, 4, 3, 0, 0, 0}));
  Bytes plte;
  for (const auto& e : card.palette) plte.insert(plte.end(), e.begin(), e.end());
  EXPECT_EQ(chunks[1].data, plte);
  EXPECT_EQ(chunks[2].data, (Bytes{0, 0, 0, 2, 0, 0, 0, 1, 0}));  // 2 across, 1 down, unknown
  EXPECT_TRUE(chunks[4].data.empty());
  // Every CRC is right: our own chunk writer rebuilds the same bytes.
  Bytes rebuilt = signature;
  for (const auto& chunk : chunks) {
    // png_chunk works out length and CRC afresh from type and data, so a wrong value in either
    // field of the written file would show up as a difference in the rebuilt bytes.
    const Bytes b = png_chunk(chunk.type, chunk.data);
    rebuilt.insert(rebuilt.end(), b.begin(), b.end());
  }
  EXPECT_EQ(rebuilt, file);
}

TEST(PngWrite, AppendsAndRefusesEmptySizes) {
  const IndexedPicture p = small_picture(5, 2, 1);
  // The three bytes already in the vector must stay in front: the encoder appends and does not
  // clear its output.
  Bytes out = {1, 2, 3};
  ASSERT_TRUE(png::encode_indexed({p.width, p.height, p.pixels.data(), p.palette}, out));
  Bytes expected = {1, 2, 3};
  const Bytes alone = write_indexed(p);
  expected.insert(expected.end(), alone.begin(), alone.end());
  EXPECT_EQ(out, expected);

  for (const auto& [w, h] : {std::pair{0, 4}, {4, 0}, {-1, 4}}) {
    // A refused size must leave the output as it was, so the single 9 has to survive both calls.
    Bytes kept = {9};
    EXPECT_FALSE(png::encode_indexed({w, h, p.pixels.data(), p.palette}, kept));
    EXPECT_FALSE(png::encode_rgb({w, h, p.pixels.data()}, kept));
    EXPECT_EQ(kept, Bytes{9});
  }
}

TEST(PngWrite, IndexedKeepsTheLowFourBits) {
  IndexedPicture p = small_picture(4, 1, 0);
  // Without masking, the high bits of one pixel would spill into its neighbour in the same byte:
  // 0x10 and 0x2F would pack to 0x2F and the first pixel would read back as 2 instead of 0.
  p.pixels = {0x10, 0x2F, 0xF3, 0x07};
  png::ReadImage image;
  ASSERT_EQ(read(write_indexed(p), image), "");
  EXPECT_EQ(image.indices, (Bytes{0x0, 0xF, 0x3, 0x7}));
}

TEST(PngWrite, RgbReadsBackExactly) {
  const IndexedPicture card = test_card(400);
  Bytes rgb, rgba;
  for (uint8_t index : card.pixels) {
    // The palette colour, shaded across the row, so every filter has work to do.
    rgb.insert(rgb.end(), card.palette[index].begin(), card.palette[index].end());
  }
  // i / 3 % 640 is the column, so the amount added grows from 0 at the left edge to 79 at the
  // right. The cast lets sums above 255 wrap, which is harmless because the expected RGBA is built
  // from the same wrapped bytes.
  for (std::size_t i = 0; i < rgb.size(); ++i)
    rgb[i] = static_cast<uint8_t>(rgb[i] + i / 3 % 640 / 8);
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    rgba.insert(rgba.end(), rgb.begin() + i, rgb.begin() + i + 3);
    rgba.push_back(255);
  }
  for (int level : {0, 6}) {
    SCOPED_TRACE(level);
    Bytes file;
    ASSERT_TRUE(png::encode_rgb({640, 400, rgb.data()}, file, level));
    EXPECT_EQ(chunk_types(file), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    // Height 400 is 1 * 256 + 144, and the 8 and 2 after it are the bit depth and the colour type
    // for RGB.
    EXPECT_EQ(png_chunks(file)[0].data, (Bytes{0, 0, 2, 128, 0, 0, 1, 144, 8, 2, 0, 0, 0}));
    png::ReadImage image;
    ASSERT_EQ(read(file, image), "");
    EXPECT_FALSE(image.indexed);
    EXPECT_EQ(image.colour_type, 2);
    EXPECT_EQ(image.rgba, rgba);
  }
}

// One writer kept from picture to picture, its rows laid out in place: every picture reads back
// exactly and is the file the one-call entry writes, whatever came before (a larger picture, an
// odd width, another level or filter). The runs of equal rows (three and more in a row) are
// what the repeats filter rewrites where they lie.
TEST(PngWrite, OneWriterForManyPictures) {
  // Rows are copied from the top down, so a copied row is itself the source of the next one: rows
  // 0 to 4 all end up equal to row 0, rows 5 to 9 to row 5, and so on. The picture is taken by
  // value, which leaves the caller's copy alone.
  auto with_runs = [](IndexedPicture p) {
    for (int y = 1; y < p.height; ++y)
      if (y % 5 != 0)
        std::copy_n(&p.pixels[static_cast<std::size_t>(y - 1) * p.width], p.width,
                    &p.pixels[static_cast<std::size_t>(y) * p.width]);
    return p;
  };
  // A row repeated, then a row of zeros: compared with the repeat once it is filtered to zeros,
  // the zero row would pass for a repeat too.
  IndexedPicture zero_after_repeat = small_picture(16, 6, 9);
  // Rows 2 and 3 are all zeros. The other rows hold 1 to 15 and then 1 again, never 0, so the zero
  // rows differ from the repeated row above them in every pixel.
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 16; ++x) zero_after_repeat.at(x, y) = y == 2 || y == 3 ? 0 : 1 + x % 15;
  struct Case {
    IndexedPicture picture;
    int level;
    png::RowFilter filter;
  };
  // The order is part of the test. Sizes go from 16 x 6 up to 640 x 400, down to 7 x 12, up again
  // to 640 x 200 and so on, so the writer has to grow and also has to work after a larger picture
  // has been through it.
  const Case cases[] = {
      {zero_after_repeat, 4, png::RowFilter::repeats},
      {with_runs(test_card(400)), 4, png::RowFilter::repeats},
      {with_runs(small_picture(7, 12, 3)), 1, png::RowFilter::repeats},
      {test_card(200), 6, png::RowFilter::none},
      {with_runs(small_picture(33, 9, 5)), 0, png::RowFilter::sub},
      {with_runs(test_card(400)), 9, png::RowFilter::repeats},
  };
  png::IndexedWriter writer;
  for (std::size_t c = 0; c < std::size(cases); ++c) {
    SCOPED_TRACE(c);
    const IndexedPicture& p = cases[c].picture;
    const png::IndexedRows rows = png::start_indexed(writer, p.width, p.height);
    ASSERT_NE(rows.first, nullptr);
    for (int y = 0; y < p.height; ++y) {
      // Rows are reached through the stride the writer reports, not through a width worked out
      // here, so the test does not depend on how the writer spaces them.
      uint8_t* row = rows.first + static_cast<std::size_t>(y) * rows.stride;
      for (int x = 0; x < p.width; ++x) {
        const uint8_t index = p.at(x, y);
        // An even column assigns the whole byte and an odd one only adds its low half. This order
        // clears what an earlier picture may have left there, and with an odd width the unused
        // last half becomes 0. Indices 5 and 9 give 0x50 and then 0x59.
        row[x / 2] =
            x % 2 ? static_cast<uint8_t>(row[x / 2] | index) : static_cast<uint8_t>(index << 4);
      }
    }
    Bytes file = {1, 2, 3};
    ASSERT_TRUE(
        png::finish_indexed(writer, {p.palette, 2, 1}, file, cases[c].level, cases[c].filter));
    Bytes expected = {1, 2, 3};
    ASSERT_TRUE(png::encode_indexed_filtered({p.width, p.height, p.pixels.data(), p.palette, 2, 1},
                                             expected, cases[c].level, cases[c].filter));
    EXPECT_EQ(file, expected);
    // The reader expects the PNG signature at the very start, so the three bytes that proved the
    // appending are removed before decoding.
    file.erase(file.begin(), file.begin() + 3);
    png::ReadImage image;
    ASSERT_EQ(read(file, image), "");
    EXPECT_EQ(image.indices, p.pixels);
    EXPECT_EQ(std::make_pair(image.phys_x, image.phys_y), std::make_pair(2, 1));
  }
  // After a refused start the writer must not finish, even though it completed pictures before:
  // the last call returns false and appends nothing.
  EXPECT_EQ(png::start_indexed(writer, 0, 5).first, nullptr);
  Bytes none;
  EXPECT_FALSE(png::finish_indexed(writer, {}, none, 4, png::RowFilter::none));
  EXPECT_TRUE(none.empty());
}

// Every filter the writer can use decodes to the same picture.
TEST(PngWrite, EveryFilterReadsBack) {
  const IndexedPicture card = test_card(200);
  // Each channel gets its own slope across the row, wrapped to a byte: column 100 adds 100, 200
  // and 300, the last of which counts as 44. The channels therefore change at different rates from
  // pixel to pixel.
  const Bytes rgb = [&] {
    Bytes b;
    for (std::size_t i = 0; i < card.pixels.size(); ++i)
      for (int k = 0; k < 3; ++k)
        b.push_back(static_cast<uint8_t>(card.palette[card.pixels[i]][k] + i % 640 * (k + 1)));
    return b;
  }();
  for (auto filter : {png::RowFilter::none, png::RowFilter::sub, png::RowFilter::up,
                      png::RowFilter::paeth, png::RowFilter::adaptive, png::RowFilter::repeats}) {
    SCOPED_TRACE(static_cast<int>(filter));
    Bytes file;
    ASSERT_TRUE(png::encode_indexed_filtered({640, 200, card.pixels.data(), card.palette}, file, 6,
                                             filter));
    png::ReadImage image;
    ASSERT_EQ(read(file, image), "");
    EXPECT_EQ(image.indices, card.pixels);
    // The encoders append, so without this the RGB file would sit behind the indexed one and the
    // reader would see the first picture again.
    file.clear();
    ASSERT_TRUE(png::encode_rgb_filtered({640, 200, rgb.data()}, file, 6, filter));
    ASSERT_EQ(read(file, image), "");
    for (std::size_t i = 0; i < rgb.size() / 3; ++i) {
      ASSERT_EQ(image.rgba[4 * i + 1], rgb[3 * i + 1]) << i;
      ASSERT_EQ(image.rgba[4 * i + 2], rgb[3 * i + 2]) << i;
    }
  }
}

// A picture of every colour type and depth, from our independent writer, with the RGBA the
// reader must give for it.
struct Fixture {
  std::string name;
  PngSamples samples;
  Bytes rgba;
};

// Builds the samples and, separately from the reader, the RGBA they must decode to. The values
// come from a small generator seeded by colour type and depth, so the same arguments give the same
// picture in every run.
Fixture make_fixture(int colour_type, int depth, int width, int height, bool interlaced) {
  Fixture f;
  f.name = "type " + std::to_string(colour_type) + " depth " + std::to_string(depth) + " " +
           std::to_string(width) + "x" + std::to_string(height) + (interlaced ? " interlaced" : "");
  PngSamples& s = f.samples;
  s.width = width, s.height = height, s.colour_type = colour_type, s.bit_depth = depth;
  s.interlaced = interlaced;
  const int channels = png_channels(colour_type);
  // The largest sample value for the depth: 1 for depth 1, 15 for depth 4, 65535 for depth 16. It
  // serves as the mask for the samples, the last palette index and the divisor when scaling to 8
  // bits.
  const uint32_t max = (1u << depth) - 1;
  uint32_t state = 12345 + colour_type * 7 + depth;
  for (int i = 0; i < width * height * channels; ++i) {
    state = state * 1103515245 + 12345;
    // The lowest bits of a generator of this kind repeat after a few steps, so the sample is taken
    // from bit 8 upwards.
    s.samples.push_back(static_cast<uint16_t>((state >> 8) & max));
  }
  if (colour_type == 3) {
    // The palette has an entry for every value a sample can take, so no random index is out of
    // range. The first and third channels wrap past 255, but 255 - i keeps the entries distinct.
    for (uint32_t i = 0; i <= max; ++i)
      s.palette.push_back({static_cast<uint8_t>(i * 3), static_cast<uint8_t>(255 - i),
                           static_cast<uint8_t>(i * 91)});
  }
  // A sample to 8 bits: the high byte of 16, low depths scaled to the full range.
  auto to8 = [&](uint16_t v) { return static_cast<uint8_t>(depth == 16 ? v >> 8 : v * 255 / max); };
  // Scaling low depths loses nothing, since 255 divides evenly by 1, 3, 15 and 255: at depth 2 the
  // samples 0, 1, 2, 3 become 0, 85, 170, 255. Palette indices are used as they are, without
  // scaling.
  for (int i = 0; i < width * height; ++i) {
    const uint16_t* p = &s.samples[static_cast<std::size_t>(i) * channels];
    switch (colour_type) {
      case 0:
        f.rgba.insert(f.rgba.end(), {to8(p[0]), to8(p[0]), to8(p[0]), 255});
        break;
      case 2:
        f.rgba.insert(f.rgba.end(), {to8(p[0]), to8(p[1]), to8(p[2]), 255});
        break;
      case 3:
        f.rgba.insert(f.rgba.end(),
                      {s.palette[p[0]][0], s.palette[p[0]][1], s.palette[p[0]][2], 255});
        break;
      case 4:
        f.rgba.insert(f.rgba.end(), {to8(p[0]), to8(p[0]), to8(p[0]), to8(p[1])});
        break;
      case 6:
        f.rgba.insert(f.rgba.end(), {to8(p[0]), to8(p[1]), to8(p[2]), to8(p[3])});
        break;
    }
  }
  return f;
}

// The table holds the pairs of colour type and depth that PNG allows, 15 in all. Each is made
// plain and interlaced, and with the three tiny pictures that gives 33 fixtures. In a 1 x 1
// picture only the first of the seven Adam7 passes holds a pixel.
std::vector<Fixture> every_kind() {
  const std::vector<std::pair<int, std::vector<int>>> depths = {
      {0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
  std::vector<Fixture> fixtures;
  for (const auto& [type, list] : depths)
    for (int depth : list)
      for (bool interlaced : {false, true}) {
        // Neither 37 nor 23 is a multiple of 8, so the interlace pattern is cut off at the right
        // and bottom edges, and rows of low depth end inside a byte.
        fixtures.push_back(make_fixture(type, depth, 37, 23, interlaced));
      }
  // Sizes where some Adam7 passes are empty.
  for (const auto& [w, h] : {std::pair{1, 1}, {2, 3}, {9, 1}})
    fixtures.push_back(make_fixture(3, 2, w, h, true));
  return fixtures;
}

TEST(PngRead, EveryColourTypeDepthAndInterlace) {
  for (const Fixture& f : every_kind()) {
    SCOPED_TRACE(f.name);
    png::ReadImage image;
    ASSERT_EQ(read(encode_png(f.samples), image), "");
    EXPECT_EQ(image.width, f.samples.width);
    EXPECT_EQ(image.height, f.samples.height);
    EXPECT_EQ(image.colour_type, f.samples.colour_type);
    EXPECT_EQ(image.bit_depth, f.samples.bit_depth);
    EXPECT_EQ(image.interlaced, f.samples.interlaced);
    EXPECT_EQ(image.rgba, f.rgba);
    EXPECT_EQ(image.indexed, f.samples.colour_type == 3);
    if (image.indexed) {
      // Indexed samples are at most 8 bits deep, so narrowing them from 16 bits to bytes loses
      // nothing.
      EXPECT_EQ(image.indices, Bytes(f.samples.samples.begin(), f.samples.samples.end()));
      EXPECT_EQ(image.palette, f.samples.palette);
    } else {
      EXPECT_TRUE(image.indices.empty());
      EXPECT_TRUE(image.palette.empty());
    }
  }
}

TEST(PngRead, TransparencyPhysAndSplitData) {
  // Indexed with alpha for the first two entries only.
  Fixture f = make_fixture(3, 4, 20, 10, false);
  // The list of alpha values may be shorter than the palette. Entry 0 becomes clear, entry 1 half
  // clear, and the other 14 stay opaque.
  f.samples.trns = {0, 128};
  png::ReadImage image;
  ASSERT_EQ(read(encode_png(f.samples, {.filter = 5,
                                        .idat_size = 17,
                                        .extra = {{"pHYs", {0, 0, 0x0E, 0xC4, 0, 0, 0x0E, 0xC4, 1}},
                                                  {"tEXt", {'a', 0, 'b'}}}}),
                 image),
            "");
  for (std::size_t i = 0; i < image.indices.size(); ++i) {
    const uint8_t index = image.indices[i];
    EXPECT_EQ(image.rgba[4 * i + 3], index == 0 ? 0 : index == 1 ? 128 : 255) << i;
  }
  // The pHYs bytes 0x0E, 0xC4 are 14 * 256 + 196 = 3780, and the final 1 in that chunk gives the
  // unit as the metre.
  EXPECT_EQ(image.phys_x, 3780);
  EXPECT_EQ(image.phys_y, 3780);
  EXPECT_TRUE(image.phys_metre);

  // Grey and RGB: one colour is transparent, compared at full depth.
  PngSamples grey{.width = 3,
                  .height = 1,
                  .colour_type = 0,
                  .bit_depth = 16,
                  .samples = {0x1234, 0x1235, 0xFFFF},
                  .trns = {0x12, 0x34}};
  ASSERT_EQ(read(encode_png(grey), image), "");
  // 0x1234 and 0x1235 both shorten to 0x12, yet only the first is transparent. Comparing after the
  // cut to 8 bits would make both pixels clear.
  EXPECT_EQ(image.rgba, (Bytes{0x12, 0x12, 0x12, 0, 0x12, 0x12, 0x12, 255, 255, 255, 255, 255}));
  // The transparent colour takes two bytes a channel even at depth 8, so 0, 1, 0, 2, 0, 3 means
  // the colour 1, 2, 3. The second pixel differs only in blue and stays opaque.
  PngSamples rgb{.width = 2,
                 .height = 1,
                 .colour_type = 2,
                 .bit_depth = 8,
                 .samples = {1, 2, 3, 1, 2, 4},
                 .trns = {0, 1, 0, 2, 0, 3}};
  ASSERT_EQ(read(encode_png(rgb), image), "");
  EXPECT_EQ(image.rgba, (Bytes{1, 2, 3, 0, 1, 2, 4, 255}));
}

// Replaces the header and keeps the rest of the file. The old IHDR chunk is 25 bytes: 4 of length,
// 4 of type, 13 of data and 4 of CRC. The new chunk gets a matching CRC, so the reader has to
// object to the values themselves and not to the checksum.
Bytes with_ihdr(const Bytes& file, const Bytes& ihdr) {
  Bytes out(file.begin(), file.begin() + 8);
  const Bytes chunk = png_chunk("IHDR", ihdr);
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), file.begin() + 8 + 25, file.end());
  return out;
}

TEST(PngRead, DamagedFilesGiveAReason) {
  const Bytes good = write_indexed(test_card(200), 2, 1);
  // The sum is 114, the offset of the length field of IDAT. PLTE takes 12 bytes of framing and 48
  // of colours, pHYs 12 and 9. The cases below count from here, so another chunk before IDAT would
  // shift them.
  const std::size_t idat = 8 + 25 + 60 + 21;  // signature, IHDR, PLTE, pHYs
  auto flipped = [&](std::size_t at) {
    Bytes b = good;
    b[at] ^= 0x40;
    return b;
  };
  auto cut = [&](std::size_t size) { return Bytes(good.begin(), good.begin() + size); };
  const PngSamples indexed{.width = 4,
                           .height = 1,
                           .colour_type = 3,
                           .bit_depth = 4,
                           .samples = {0, 1, 1, 0},
                           .palette = {{1, 2, 3}, {4, 5, 6}}};
  Bytes zlib_damaged = encode_png(indexed);
  {
    // Stored block length and its complement that disagree, under a right CRC.
    auto chunks = png_chunks(zlib_damaged);
    zlib_damaged.assign(good.begin(), good.begin() + 8);
    for (auto& c : chunks) {
      // The data begins with two zlib header bytes and one block header byte, so bytes 3 and 4 are
      // the length and 5 and 6 its complement. Changing byte 4 alone breaks the pair, and
      // png_chunk then gives the changed data a right CRC.
      if (c.type == "IDAT") c.data[4] ^= 1;
      const Bytes b = png_chunk(c.type, c.data);
      zlib_damaged.insert(zlib_damaged.end(), b.begin(), b.end());
    }
  }
  PngSamples out_of_range = indexed;
  out_of_range.samples = {0, 1, 2, 1};  // 2 is past the two entries
  PngSamples no_palette = indexed;
  no_palette.palette.clear();

  struct Case {
    const char* name;
    Bytes file;
    std::string reason;  // "" for any reason
  };
  // Offsets choose the failure. Byte 20 lies in the IHDR data, idat + 5 is the D of the type,
  // which the flip turns into a non-letter, and size - 13 is the last CRC byte before the 12 bytes
  // of IEND. The 65536 x 1 header has fewer pixels than pictures accepted elsewhere, so its
  // refusal rests on the width and not on the area.
  const Case cases[] = {
      {"empty", {}, "not a PNG file"},
      {"another format", Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0}, "not a PNG file"},
      {"short signature", cut(5), "not a PNG file"},
      {"signature only", cut(8), "file ends before IEND"},
      {"in a chunk header", cut(12), "file ends inside a chunk header"},
      {"in IHDR", cut(20), "file ends inside IHDR"},
      {"in IDAT", cut(idat + 100), "file ends inside IDAT"},
      {"no IEND", cut(good.size() - 12), "file ends before IEND"},
      {"IHDR damaged", flipped(20), "CRC error in IHDR"},
      {"IDAT damaged", flipped(idat + 50), "CRC error in IDAT"},
      {"CRC damaged", flipped(good.size() - 13), "CRC error in IDAT"},
      {"chunk type damaged", flipped(idat + 5), "bad chunk type"},
      {"too wide", with_ihdr(good, {0, 1, 0, 0, 0, 0, 0, 1, 4, 3, 0, 0, 0}), "picture too large"},
      {"too many pixels", with_ihdr(good, {0, 0, 0x40, 0, 0, 0, 0x40, 0, 4, 3, 0, 0, 0}),
       "picture too large"},
      {"zero width", with_ihdr(good, {0, 0, 0, 0, 0, 0, 0, 200, 4, 3, 0, 0, 0}), ""},
      {"depth 3", with_ihdr(good, {0, 0, 2, 128, 0, 0, 0, 200, 3, 3, 0, 0, 0}), ""},
      {"fewer rows than IHDR says", with_ihdr(good, {0, 0, 2, 128, 0, 0, 0, 201, 4, 3, 0, 0, 0}),
       ""},
      {"zlib stream damaged", zlib_damaged, ""},
      {"index past the palette", encode_png(out_of_range), "palette index out of range"},
      {"no palette", encode_png(no_palette), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    png::ReadImage image;
    // The 99 stands for an earlier result: a failed decode must reset the image, not leave old
    // values beside the reason.
    image.width = 99;
    const std::string reason = read(c.file, image);
    if (c.reason.empty()) {
      EXPECT_NE(reason, "");
    } else {
      EXPECT_EQ(reason, c.reason);
    }
    EXPECT_EQ(image.width, 0);
    EXPECT_TRUE(image.rgba.empty());
  }
}

// A zlib stream of stored blocks holding `data`.
Bytes zlib_stored(const Bytes& data) {
  Bytes out = {0x78, 0x01};
  std::size_t at = 0;
  // The loop runs its body before testing, so empty data still yields one final block of length 0.
  // A stored block carries at most 65535 bytes, hence the limit on the length.
  do {
    const std::size_t length = std::min<std::size_t>(data.size() - at, 0xFFFF);
    const bool last = at + length == data.size();
    // A stored block starts with 1 if it is the last and 0 otherwise, then the length and its
    // complement, low byte first. Ten bytes of data give 1, 10, 0, 0xF5, 0xFF.
    out.insert(out.end(), {static_cast<uint8_t>(last), static_cast<uint8_t>(length),
                           static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(~length),
                           static_cast<uint8_t>(~length >> 8)});
    out.insert(out.end(), data.begin() + at, data.begin() + at + length);
    at += length;
  } while (at < data.size());
  // This is the Adler-32 checksum that closes a zlib stream: a starts at 1 and sums the bytes, b
  // sums the values of a, both modulo 65521. Unlike the block lengths it is written high byte
  // first.
  uint32_t a = 1, b = 0;
  for (const uint8_t byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  const uint32_t adler = b << 16 | a;
  out.insert(out.end(), {static_cast<uint8_t>(adler >> 24), static_cast<uint8_t>(adler >> 16),
                         static_cast<uint8_t>(adler >> 8), static_cast<uint8_t>(adler)});
  return out;
}

// A grey 8-bit PNG of 4 x 2 pixels whose one IDAT holds `stream`.
Bytes grey_png(const Bytes& stream) {
  Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const Bytes& chunk : {png_chunk("IHDR", {0, 0, 0, 4, 0, 0, 0, 2, 8, 0, 0, 0, 0}),
                             png_chunk("IDAT", stream), png_chunk("IEND", {})})
    file.insert(file.end(), chunk.begin(), chunk.end());
  return file;
}

// Image data is inflated no further than the rows: whatever comes after them is refused.
TEST(PngRead, DataAfterTheRowsIsRefused) {
  const Bytes rows = {0, 1, 2, 3, 4, 0, 5, 6, 7, 8};  // a filter byte and four samples a row
  png::ReadImage image;
  ASSERT_EQ(read(grey_png(zlib_stored(rows)), image), "");
  // Pixel 7 is the last of the eight, so its red byte shows that the second row was read to its
  // end.
  EXPECT_EQ(image.rgba[4 * 7], 8);

  Bytes one_more = rows;
  one_more.push_back(0);
  Bytes megabytes = rows;
  // The extra 1048576 bytes bring the data to 1048586, which zlib_stored splits into 17 blocks, so
  // the surplus runs over many blocks and not just past the end of one.
  megabytes.resize(rows.size() + (1u << 20), 0);
  Bytes after_the_stream = zlib_stored(rows);
  // Here the stream itself is complete and the three bytes follow its checksum inside the same
  // IDAT. In the other two cases the surplus is part of the stream, yet the reason must be the
  // same.
  after_the_stream.insert(after_the_stream.end(), {1, 2, 3});
  for (const Bytes& stream : {zlib_stored(one_more), zlib_stored(megabytes), after_the_stream}) {
    EXPECT_EQ(read(grey_png(stream), image), "data after the picture") << stream.size();
    EXPECT_TRUE(image.rgba.empty());
  }
  // Too little is libpng's to say.
  EXPECT_NE(read(grey_png(zlib_stored(Bytes(rows.begin(), rows.end() - 1))), image), "");
}

TEST(PngRead, HeaderSizeFromTheFirstBytes) {
  const Bytes file = grey_png(zlib_stored(Bytes(10, 0)));
  uint32_t width = 0, height = 0;
  // 29 bytes are the signature (8), the length and type of the chunk (8) and the IHDR data (13),
  // so the CRC is not needed. One byte less is refused, although width and height already end at
  // byte 24.
  ASSERT_TRUE(png::header_size(file.data(), 29, width, height));
  EXPECT_EQ(width, 4u);
  EXPECT_EQ(height, 2u);
  EXPECT_FALSE(png::header_size(file.data(), 28, width, height));
  Bytes other = file;
  // Byte 12 is the first letter of the chunk type, after the 8 signature bytes and the 4 length
  // bytes.
  other[12] = 'i';  // not IHDR first
  EXPECT_FALSE(png::header_size(other.data(), other.size(), width, height));
}

// Every prefix of a small file is refused with a reason; none is read past its end (the
// sanitizer build checks that).
TEST(PngRead, EveryTruncationIsRefused) {
  const Bytes file = encode_png(make_fixture(6, 16, 5, 4, true).samples);
  // The loop stops one short of the full size, because the whole file is valid. The longest prefix
  // lacks only the last CRC byte of IEND and must still be refused.
  for (std::size_t size = 0; size < file.size(); ++size) {
    // Each prefix is copied into a vector of its own, so its end is a real end of memory that a
    // sanitizer can watch; a shorter size passed with the full file would hide a read too far.
    const Bytes prefix(file.begin(), file.begin() + size);
    png::ReadImage image;
    EXPECT_NE(read(prefix, image), "") << size;
  }
}

}  // namespace

#endif  // HAVE_PNG_IO

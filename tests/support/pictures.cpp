/*
 * Converts between one colour index per pixel and four bit planes of 80 bytes a row, and makes the
 * pictures that encoder tests feed in. Bit k of an index lives in plane k, with the leftmost pixel
 * in the top bit of a byte; planes_of() and pixel_of() apply that rule in opposite directions.
 * store_into() builds on the first, indices_of() on the second. The generators depend on their
 * arguments alone, so a failing case can be repeated. parse_djp() stands apart and splits a
 * finished file.
 */
#include "tests/support/pictures.h"

#include <algorithm>
#include <random>
#include <stdexcept>

uint8_t pixel_of(const Picture& picture, int x, int y) {
  // For x = 10, y = 1 this is byte 81, bit 5. The stride is 80 whatever picture.width says, so x
  // must stay below 640.
  const std::size_t byte = static_cast<std::size_t>(y) * 80 + x / 8;
  const int bit = 7 - x % 8;
  uint8_t index = 0;
  for (int k = 0; k < 4; ++k) index |= ((picture.planes[k][byte] >> bit) & 1) << k;
  return index;
}

IndexedPicture indices_of(const Picture& picture) {
  IndexedPicture out(picture.width, picture.height);
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) out.at(x, y) = pixel_of(picture, x, y);
  out.palette = picture.palette;
  return out;
}

// Copies height x 80 bytes into each plane, so the planes must already be allocated at least that
// large.
void store_into(const IndexedPicture& source, Picture& picture) {
  const auto planes = planes_of(source);
  for (int k = 0; k < 4; ++k) std::copy(planes[k].begin(), planes[k].end(), picture.planes[k]);
  picture.width = static_cast<int16_t>(source.width);
  picture.height = static_cast<int16_t>(source.height);
  picture.palette = source.palette;
}

std::array<Bytes, 4> planes_of(const IndexedPicture& picture) {
  std::array<Bytes, 4> planes;
  // Zeroed first because the loop below only sets bits: index 5 touches planes 0 and 2 and leaves
  // the other two alone.
  for (auto& plane : planes) plane.assign(static_cast<std::size_t>(picture.height) * 80, 0);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const uint8_t index = picture.at(x, y);
      for (int k = 0; k < 4; ++k) {
        if (index & (1 << k))
          planes[k][static_cast<std::size_t>(y) * 80 + x / 8] |= 0x80 >> (x % 8);
      }
    }
  }
  return planes;
}

Palette level_palette() {
  Palette palette{};
  for (int i = 0; i < 16; ++i) {
    // Distinct and easy to recognise: red from bit 1, green from bit 2, blue from bit 0,
    // brightened by bit 3, plus a small ramp so no two entries are equal.
    const int bright = (i & 8) ? 0xF0 : 0xA0;
    // Entry 10 has bits 3 and 1 set, so it becomes F0 30 30.
    palette[i] = {static_cast<uint8_t>((i & 2)   ? bright
                                       : (i & 8) ? 0x30
                                                 : 0x00),
                  static_cast<uint8_t>((i & 4)   ? bright
                                       : (i & 8) ? 0x30
                                                 : 0x00),
                  static_cast<uint8_t>((i & 1)   ? bright
                                       : (i & 8) ? 0x30
                                                 : 0x00)};
  }
  palette[8] = {0x50, 0x50, 0x50};
  return palette;
}

IndexedPicture test_card(int height, int colours) {
  IndexedPicture card(640, height);
  card.palette = level_palette();
  // At 400 rows each band is 100 high. The last band also takes the rows left over when the height
  // is not a multiple of 4.
  const int stripe_rows = height / 4;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < 640; ++x) {
      uint8_t c;
      if (y < stripe_rows) {
        c = static_cast<uint8_t>(x / 40);  // 16 stripes of 40 pixels
      } else if (y < 2 * stripe_rows) {
        c = static_cast<uint8_t>(((x / 8 + y / 8) & 1) ? 15 : 1);  // checkerboard
      } else if (y < 3 * stripe_rows) {
        c = static_cast<uint8_t>((x % 5 == 0 || y % 7 == 0) ? (x / 16 + y) % 16 : 0);  // lines
      } else {
        // Text-like marks: 6 x 8 glyph cells with a pseudo-random 5 x 7 dot pattern.
        const int gx = x / 6, gy = y / 8, dx = x % 6, dy = y % 8;
        const uint32_t glyph = (static_cast<uint32_t>(gx) * 2654435761u) ^ (gy * 40503u);
        const bool dot = dx < 5 && dy < 7 && ((glyph >> ((dx * 7 + dy) % 31)) & 1);
        c = static_cast<uint8_t>(dot ? 7 + (gx % 9) : 8);
      }
      // Folds the 16 colours into the range asked for: with 8 colours, stripe 9 gets colour 1.
      card.at(x, y) = static_cast<uint8_t>(c % colours);
    }
  }
  return card;
}

IndexedPicture random_picture(uint32_t seed, int height, int colours) {
  IndexedPicture picture(640, height);
  std::mt19937 random(seed);
  // The pixels are drawn before the palette, so the same seed gives a different palette at another
  // height.
  for (auto& p : picture.pixels) p = static_cast<uint8_t>(random() % colours);
  for (auto& entry : picture.palette)
    for (auto& byte : entry) byte = static_cast<uint8_t>(random() & 0xF0);
  return picture;
}

IndexedPicture flat_picture(uint8_t colour, int height) {
  IndexedPicture picture(640, height);
  picture.palette = level_palette();
  std::fill(picture.pixels.begin(), picture.pixels.end(), colour);
  return picture;
}

IndexedPicture dithered_picture(uint32_t seed, int height, int colours) {
  static constexpr int kBayer[4][4] = {
      {0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  IndexedPicture picture(640, height);
  picture.palette = level_palette();
  std::mt19937 random(seed);
  for (int area = 0; area < 12; ++area) {
    // The order of the draws is part of the result: adding or moving one changes what follows for
    // the same seed.
    const int x0 = static_cast<int>(random() % 640), y0 = static_cast<int>(random() % height);
    const int x1 = std::min(640, x0 + 40 + static_cast<int>(random() % 400));
    const int y1 = std::min(height, y0 + 20 + static_cast<int>(random() % 200));
    const uint8_t a = static_cast<uint8_t>(random() % colours),
                  b = static_cast<uint8_t>(random() % colours);
    // 1 to 15, so an unclipped 4 x 4 cell uses both a and b: level 4 gives b to the four
    // thresholds 0 to 3.
    const int level = 1 + static_cast<int>(random() % 15);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) picture.at(x, y) = kBayer[y % 4][x % 4] < level ? b : a;
  }
  return picture;
}

DjpImage parse_djp(const Bytes& file) {
  // The size is tested first, so the signature and header reads stay inside the file.
  if (file.size() < 780 || std::string(file.begin(), file.begin() + 6) != "DJ505J")
    throw std::runtime_error("not a DJP file");
  DjpImage image;
  // Low byte first: 80 02 gives 640.
  image.width = file[6] | file[7] << 8;
  image.rows = file[8] | file[9] << 8;
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 3; ++c) image.palette[i][c] = file[12 + 3 * i + c];
  // The match must be exact: 640 x 400 needs 256780 bytes.
  if (file.size() != 780 + static_cast<std::size_t>(image.width) * image.rows)
    throw std::runtime_error("DJP file of the wrong size");
  image.pixels.assign(file.begin() + 780, file.end());
  return image;
}

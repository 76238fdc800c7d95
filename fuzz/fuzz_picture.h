// Turns fuzz bytes into a picture for an encoder, and checks a decoded picture against it.
//
//   byte 0        bit 0: 200 rows (where the format has them); bit 1: 16 colours (where it has
//                 them); bit 2: a busy background made of the bytes, else colour 0
//   bytes 1-48    the palette, red, green, blue per entry (kept to 4-bit levels where the
//                 format stores those)
//   then 6 bytes per area: x / 2, y / 2 (units of 2.5 and 2 pixels), width, height, two
//                 colours (low and high nibble) and a style: solid, a 4 x 4 dither of the two,
//                 stripes, or noise
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "front/source_picture.h"
#include "tests/support/pictures.h"

struct FuzzShape {
  bool short_rows;     // the format has 640 x 200 pictures
  int most_colours;    // 8 or 16
  bool level_palette;  // palette bytes are 4-bit levels
  bool fixed_palette;  // the format has only this palette (KTY)
  Palette fixed{};
};

inline IndexedPicture fuzz_picture(const uint8_t* data, std::size_t size, const FuzzShape& shape) {
  auto byte = [&](std::size_t i) -> uint8_t { return i < size ? data[i] : 0; };
  const uint8_t flags = byte(0);
  const int height = shape.short_rows && (flags & 1) ? 200 : 400;
  const int colours = (flags & 2) ? shape.most_colours : 8;
  IndexedPicture picture(640, height);
  for (std::size_t i = 0; i < kPaletteEntries; ++i)
    for (int c = 0; c < 3; ++c) {
      const uint8_t value = byte(1 + 3 * i + static_cast<std::size_t>(c));
      picture.palette[i][c] = shape.level_palette ? static_cast<uint8_t>(value & 0xF0) : value;
    }
  if (shape.fixed_palette) picture.palette = shape.fixed;
  if ((flags & 4) && size > 0)
    for (std::size_t i = 0; i < picture.pixels.size(); ++i)
      picture.pixels[i] = static_cast<uint8_t>((data[(i * 7919) % size] + i / 640) % colours);
  static constexpr int kBayer[4][4] = {
      {0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  for (std::size_t at = 49; at + 6 <= size; at += 6) {
    const int x0 = data[at] * 5 / 2, y0 = data[at + 1] * 2;
    const int x1 = std::min(640, x0 + 1 + data[at + 2] * 3),
              y1 = std::min(height, y0 + 1 + data[at + 3] * 2);
    const uint8_t a = static_cast<uint8_t>((data[at + 4] & 15) % colours);
    const uint8_t b = static_cast<uint8_t>((data[at + 4] >> 4) % colours);
    const int style = data[at + 5] & 3, level = data[at + 5] >> 4;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        uint8_t colour = a;
        if (style == 1) colour = kBayer[y % 4][x % 4] < level ? b : a;
        if (style == 2) colour = (y / (1 + level)) % 2 ? b : a;
        if (style == 3) colour = static_cast<uint8_t>(((x * 31 + y * 17) ^ (x >> 3)) % colours);
        picture.at(x, y) = colour;
      }
  }
  return picture;
}

inline SourcePicture fuzz_source(const IndexedPicture& picture) {
  return {picture.width, picture.height, picture.pixels.data(), picture.palette};
}

// Aborts unless the decoded picture is exactly the encoded one. With `used_entries_only`, only
// the palette entries a pixel uses are compared: a format that leaves out a palette whose
// entries in use are its built-in one's (VHP) gives the built-in entries back for the others.
inline void fuzz_expect_same(const Picture& decoded, const IndexedPicture& picture,
                             bool used_entries_only = false) {
  const IndexedPicture got = indices_of(decoded);
  if (got.height != picture.height || got.pixels != picture.pixels) std::abort();
  std::array<bool, kPaletteEntries> used{};
  for (const uint8_t index : picture.pixels) used[index & 0x0F] = true;
  for (std::size_t i = 0; i < kPaletteEntries; ++i)
    if ((used[i] || !used_entries_only) && got.palette[i] != picture.palette[i]) std::abort();
}

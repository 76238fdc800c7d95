// Reference pictures for the tests: one colour index per pixel, independent of the planes,
// so an encoder can be fed from one and a decoded Picture compared against it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "front/picture.h"
#include "tests/support/files.h"

using Palette = std::array<std::array<uint8_t, 3>, kPaletteEntries>;

struct IndexedPicture {
  int width = 640;
  int height = 400;
  std::vector<uint8_t> pixels = std::vector<uint8_t>(640 * 400);  // row after row
  Palette palette{};

  IndexedPicture() = default;
  IndexedPicture(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h) {}
  uint8_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
  uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  bool operator==(const IndexedPicture&) const = default;
};

// A Picture with its planes allocated, released when it goes.
struct PictureBox {
  Picture picture{};
  PictureBox() { picture_alloc(picture); }
  ~PictureBox() { picture_free(picture); }
  PictureBox(const PictureBox&) = delete;
  PictureBox& operator=(const PictureBox&) = delete;
};

// Bit (7 - x % 8) of byte 80 * y + x / 8 of every plane, read directly.
uint8_t pixel_of(const Picture& picture, int x, int y);
// The picture's width x height pixels and its palette, read straight from the planes.
IndexedPicture indices_of(const Picture& picture);
// Writes the pixels into the planes and copies the palette, sets width and height.
void store_into(const IndexedPicture& source, Picture& picture);

// The four planes of a 640-wide picture as the display held them, 80 bytes per row.
std::array<Bytes, 4> planes_of(const IndexedPicture& picture);

// A test card: stripes of all 16 colours (only 0 to 7 when `colours` is 8), a checkerboard,
// fine lines and blocky text-like marks. Deterministic.
IndexedPicture test_card(int height = 400, int colours = 16);
// Independent random pixels from a fixed seed, colours 0 to colours - 1.
IndexedPicture random_picture(uint32_t seed, int height = 400, int colours = 16);
// One colour everywhere.
IndexedPicture flat_picture(uint8_t colour, int height = 400);
// Rectangles of ordered 4 x 4 dithers between two colours each, on a background, from a fixed
// seed: the areas the encoders code as repeating patterns.
IndexedPicture dithered_picture(uint32_t seed, int height = 400, int colours = 16);
// A palette with 16 different entries, each byte a multiple of 16 (as 4-bit levels give).
Palette level_palette();

// A DJP file taken apart: the header's width and rows, the palette area, the pixel rows.
struct DjpImage {
  int width = 0;
  int rows = 0;
  Palette palette{};
  Bytes pixels;
};
DjpImage parse_djp(const Bytes& file);  // throws std::runtime_error when malformed

#include "tests/support/kty_encoder.h"

#include <stdexcept>

KtyFile& KtyFile::raw(const Bytes& more) {
  bytes.insert(bytes.end(), more.begin(), more.end());
  return *this;
}

KtyFile& KtyFile::end() { return raw({255}); }

KtyFile& KtyFile::group(uint8_t mode, const Bytes& pattern) {
  bytes.push_back(mode);
  return raw(pattern);
}

KtyFile& KtyFile::rectangle(unsigned start, uint8_t x1, uint8_t y1) {
  return raw({static_cast<uint8_t>((start >> 8) & 0x3F), static_cast<uint8_t>(start), x1, y1});
}

KtyFile& KtyFile::column_run(unsigned start, uint8_t y1, uint8_t kind_bits) {
  return raw(
      {static_cast<uint8_t>(kind_bits | ((start >> 8) & 0x3F)), static_cast<uint8_t>(start), y1});
}

KtyFile& KtyFile::row_run(unsigned start, uint8_t x1) {
  return raw({static_cast<uint8_t>(0x40 | ((start >> 8) & 0x3F)), static_cast<uint8_t>(start), x1});
}

KtyFile& KtyFile::point(uint8_t x, uint8_t y) { return raw({x, y}); }

Bytes kty_cell_pattern(const IndexedPicture& picture, int x, int y, int cell_rows) {
  Bytes pattern(cell_rows == 2 ? 3 : 6, 0);
  for (int r = 0; r < cell_rows; ++r) {
    for (int plane = 0; plane < 3; ++plane) {
      uint8_t mask = 0;
      for (int i = 0; i < 4; ++i) {
        const uint8_t colour = picture.at(4 * x + i, cell_rows * y + r);
        mask = static_cast<uint8_t>(mask | (((colour >> plane) & 1) << (3 - i)));
      }
      const std::size_t byte = static_cast<std::size_t>(r / 2 * 3 + plane);
      pattern[byte] = static_cast<uint8_t>(pattern[byte] | (r % 2 == 0 ? mask << 4 : mask));
    }
  }
  return pattern;
}

void kty_paint_cell(IndexedPicture& picture, int x, int y, int cell_rows, const Bytes& pattern) {
  for (int r = 0; r < cell_rows; ++r) {
    const int row = cell_rows * y + r;
    if (row >= picture.height) return;
    for (int i = 0; i < 4; ++i) {
      uint8_t colour = 0;
      for (int plane = 0; plane < 3; ++plane) {
        const std::size_t byte =
            static_cast<std::size_t>(r >= 2 && pattern.size() == 6 ? 3 + plane : plane);
        const int mask = r % 2 == 0 ? pattern[byte] >> 4 : pattern[byte] & 0x0F;
        colour = static_cast<uint8_t>(colour | (((mask >> (3 - i)) & 1) << plane));
      }
      picture.at(4 * x + i, row) = colour;
    }
  }
}

Bytes encode_kty(const IndexedPicture& picture, const KtyEncodeOptions& options) {
  const SourcePicture source{picture.width, picture.height, picture.pixels.data(), kty_palette()};
  Bytes file;
  if (const std::string problem = kty::encode(source, options, file); !problem.empty())
    throw std::invalid_argument(problem);
  return file;
}

Palette kty_palette() {
  Palette palette{};
  for (std::size_t i = 0; i < kPaletteEntries; ++i) palette[i] = kty::kPalette[i % kty::kColours];
  return palette;
}

/*
 * Builds KTY files for the tests and paints the picture such a file stands for. The KtyFile
 * methods append raw records and return the object, so that calls chain into a stream, while
 * encode_kty leaves whole pictures to the module encoder. kty_paint_reference reads a stream back:
 * groups of records first, then a pattern for each cell that no record covered.
 */
#include "tests/support/kty_encoder.h"

#include <stdexcept>

KtyFile& KtyFile::raw(const Bytes& more) {
  bytes.insert(bytes.end(), more.begin(), more.end());
  return *this;
}

// The reader takes 255 as the end wherever a mode, a record's first byte or a point's x is due.
KtyFile& KtyFile::end() { return raw({255}); }

KtyFile& KtyFile::group(uint8_t mode, const Bytes& pattern) {
  bytes.push_back(mode);
  return raw(pattern);
}

// The start takes 14 bits, high part first, and the top two bits stay 0 to mark a rectangle: cell
// (5, 2) is 2 * 160 + 5 = 325, written as 0x01 0x45.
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
        // The leftmost pixel lands in the highest bit: colours 1, 0, 0, 1 give plane 0 the mask
        // 1001, stored as 0x90 for row 0.
        mask = static_cast<uint8_t>(mask | (((colour >> plane) & 1) << (3 - i)));
      }
      // Two rows share a byte, the even one in the high half; rows 2 and 3 use bytes 3 to 5.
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

IndexedPicture kty_paint_reference(const Bytes& file) {
  std::size_t next = 0;
  // Past the end of the file each read gives 255, so a cut file ends its lists and the loops stop.
  auto byte = [&]() -> int { return next < file.size() ? file[next++] : 255; };
  auto read_pattern = [&](int mode) {
    Bytes pattern(mode < 2 ? 3 : 6);
    for (auto& b : pattern) b = static_cast<uint8_t>(byte());
    return pattern;
  };
  IndexedPicture picture(640, 400);
  std::vector<uint8_t> covered(kKtyCells, 0);
  int mode = 0;
  for (int m = byte(); m != 255; m = byte()) {
    mode = m;
    const Bytes pattern = read_pattern(mode);
    const int cell_rows = mode == 0 ? 2 : 4;
    auto cover = [&](int x, int y) {
      // Run ends are single bytes up to 255 and may lie outside the grid; such cells are dropped.
      if (x >= kKtyColumns || y >= kKtyRows) return;
      covered[static_cast<std::size_t>(y * kKtyColumns + x)] = 1;
      kty_paint_cell(picture, x, y, cell_rows, pattern);
    };
    for (int first = byte(); first != 255; first = byte()) {
      const int s = ((first << 8) | byte()) & 0x3FFF;
      const int x0 = s % kKtyColumns, y0 = s / kKtyColumns;
      int x1 = x0, y1 = y0;
      // Bit 0x80 is tested first, so 0xC0 also means a column run.
      if (first & 0x80) {
        y1 = byte();
      } else if (first & 0x40) {
        x1 = byte();
      } else {
        x1 = byte();
        y1 = byte();
      }
      // An end before the start paints nothing; where records overlap, the later one wins.
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) cover(x, y);
    }
    for (int x = byte(); x != 255; x = byte()) cover(x, byte());
  }
  // The last group's mode decides, or 0 without groups. After mode 1 the remaining cells still
  // take 6 bytes each, though its groups use 3.
  const int tail_mode = mode == 0 ? 0 : 2;
  for (int cell = 0; cell < kKtyCells; ++cell) {
    // A covered cell takes no bytes from the file, so one wrong flag would shift all later
    // patterns.
    if (covered[static_cast<std::size_t>(cell)]) continue;
    kty_paint_cell(picture, cell % kKtyColumns, cell / kKtyColumns, tail_mode == 0 ? 2 : 4,
                   read_pattern(tail_mode));
  }
  if (mode == 0) {  // the rows past 200 stay 0
    picture.height = 200;
    picture.pixels.resize(640 * 200);
  }
  picture.palette = kty_palette();
  return picture;
}

Palette kty_palette() {
  Palette palette{};
  for (std::size_t i = 0; i < kPaletteEntries; ++i) palette[i] = kty::kPalette[i % kty::kColours];
  return palette;
}

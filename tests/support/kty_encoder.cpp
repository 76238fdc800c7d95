#include "tests/support/kty_encoder.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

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

namespace {

struct Group {
  Bytes pattern;
  std::vector<int> cells;  // grid indices, in grid order
};

// Writes one group's cells: the largest rectangle growing right, then down, from each cell not
// yet written, as a column run, a row run or a rectangle; single cells as points.
void write_cells(KtyFile& file, const std::vector<int>& cells) {
  std::vector<uint8_t> open(kKtyCells, 0);  // in this group and not yet written
  for (int cell : cells) open[static_cast<std::size_t>(cell)] = 1;
  auto is_open = [&](int x, int y) {
    return x < kKtyColumns && y < kKtyRows && open[static_cast<std::size_t>(y * kKtyColumns + x)];
  };
  std::vector<std::pair<int, int>> points;
  for (int cell : cells) {
    const int x0 = cell % kKtyColumns, y0 = cell / kKtyColumns;
    if (!is_open(x0, y0)) continue;
    int x1 = x0;
    while (is_open(x1 + 1, y0)) ++x1;
    int y1 = y0;
    for (;;) {
      bool whole_row = true;
      for (int x = x0; x <= x1 && whole_row; ++x) whole_row = is_open(x, y1 + 1);
      if (!whole_row) break;
      ++y1;
    }
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) open[static_cast<std::size_t>(y * kKtyColumns + x)] = 0;
    const unsigned start = kty_position(x0, y0);
    if (x1 == x0 && y1 == y0) {
      points.emplace_back(x0, y0);
    } else if (x1 == x0) {
      file.column_run(start, static_cast<uint8_t>(y1));
    } else if (y1 == y0) {
      file.row_run(start, static_cast<uint8_t>(x1));
    } else {
      file.rectangle(start, static_cast<uint8_t>(x1), static_cast<uint8_t>(y1));
    }
  }
  file.end();
  for (const auto& [x, y] : points) file.point(static_cast<uint8_t>(x), static_cast<uint8_t>(y));
  file.end();
}

}  // namespace

Bytes encode_kty(const IndexedPicture& picture, const KtyEncodeOptions& options) {
  if (picture.width != 640 || (picture.height != 200 && picture.height != 400))
    throw std::invalid_argument("a KTY picture is 640 x 200 or 640 x 400");
  for (uint8_t colour : picture.pixels)
    if (colour > 7) throw std::invalid_argument("a KTY picture has colours 0 to 7 only");
  const int cell_rows = picture.height / kKtyRows;
  const bool tall = cell_rows == 4;

  std::vector<Bytes> patterns(kKtyCells);
  // Keyed by the pattern's bytes as a string: GCC 12 warns falsely on vector keys at -O3.
  std::map<std::string, std::size_t> group_of;
  std::vector<Group> groups;
  for (int cell = 0; cell < kKtyCells; ++cell) {
    Bytes& pattern = patterns[static_cast<std::size_t>(cell)];
    pattern = kty_cell_pattern(picture, cell % kKtyColumns, cell / kKtyColumns, cell_rows);
    const auto [it, added] =
        group_of.try_emplace(std::string(pattern.begin(), pattern.end()), groups.size());
    if (added) groups.push_back({pattern, {}});
    groups[it->second].cells.push_back(cell);
  }

  KtyFile file;
  std::vector<uint8_t> covered(kKtyCells, 0);
  std::size_t written = 0;
  for (const Group& group : groups) {
    const bool wanted = options.groups && static_cast<int>(group.cells.size()) >= options.min_cells;
    // A 400-row picture needs a group with a non-zero mode, or it would decode as 200 rows.
    const bool needed = tall && written == 0 && &group == &groups.back();
    if (!wanted && !needed) continue;
    const std::vector<int> cells = wanted ? group.cells : std::vector<int>{group.cells.front()};
    if (!tall) {
      file.group(0, group.pattern);
    } else if (std::equal(group.pattern.begin(), group.pattern.begin() + 3,
                          group.pattern.begin() + 3)) {
      file.group(1, Bytes(group.pattern.begin(), group.pattern.begin() + 3));
    } else {
      file.group(static_cast<uint8_t>(2 + written % 253), group.pattern);  // any of 2 to 254
    }
    write_cells(file, cells);
    for (int cell : cells) covered[static_cast<std::size_t>(cell)] = 1;
    ++written;
  }
  file.end();
  for (int cell = 0; cell < kKtyCells; ++cell)
    if (!covered[static_cast<std::size_t>(cell)])
      file.raw(patterns[static_cast<std::size_t>(cell)]);
  return file.bytes;
}

IndexedPicture kty_paint_reference(const Bytes& file) {
  std::size_t next = 0;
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
      if (x >= kKtyColumns || y >= kKtyRows) return;
      covered[static_cast<std::size_t>(y * kKtyColumns + x)] = 1;
      kty_paint_cell(picture, x, y, cell_rows, pattern);
    };
    for (int first = byte(); first != 255; first = byte()) {
      const int s = ((first << 8) | byte()) & 0x3FFF;
      const int x0 = s % kKtyColumns, y0 = s / kKtyColumns;
      int x1 = x0, y1 = y0;
      if (first & 0x80) {
        y1 = byte();
      } else if (first & 0x40) {
        x1 = byte();
      } else {
        x1 = byte();
        y1 = byte();
      }
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) cover(x, y);
    }
    for (int x = byte(); x != 255; x = byte()) cover(x, byte());
  }
  const int tail_mode = mode == 0 ? 0 : 2;
  for (int cell = 0; cell < kKtyCells; ++cell) {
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
  for (int i = 0; i < 16; ++i)
    palette[i] = {static_cast<uint8_t>(i & 2 ? 240 : 0), static_cast<uint8_t>(i & 4 ? 240 : 0),
                  static_cast<uint8_t>(i & 1 ? 240 : 0)};
  return palette;
}

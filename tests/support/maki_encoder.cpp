#include "tests/support/maki_encoder.h"

#include <array>
#include <cstring>
#include <stdexcept>

namespace {

constexpr int kRowBytes = 320;

void put16(Bytes& bytes, std::size_t offset, std::size_t value) {
  if (value > 0xFFFF) throw std::length_error("MAKI stream longer than 65535 bytes");
  bytes[offset] = static_cast<uint8_t>(value >> 8);
  bytes[offset + 1] = static_cast<uint8_t>(value & 0xFF);
}

}  // namespace

Bytes maki_header(char variant, const Palette& palette) {
  Bytes header(96, 0);
  const char id[] = {'M', 'A', 'K', 'I', '0', '1', variant};
  std::memcpy(header.data(), id, sizeof id);
  const char note[] = " test encoder           ";  // bytes 7 to 31 are free text
  std::memcpy(header.data() + 7, note, 25);
  put16(header, 44, 640);
  put16(header, 46, 400);
  for (int i = 0; i < 16; ++i) {
    header[48 + 3 * i] = palette[i][1];      // green
    header[48 + 3 * i + 1] = palette[i][0];  // red
    header[48 + 3 * i + 2] = palette[i][2];  // blue
  }
  return header;
}

MakiParts maki_blank(char variant, const Palette& palette) {
  return {maki_header(variant, palette), Bytes(1000, 0), {}, {}, {}};
}

MakiParts maki_encode(const IndexedPicture& picture, char variant) {
  if (picture.width != 640 || picture.height != 400)
    throw std::invalid_argument("MAKI pictures are 640 x 400");
  const int distance = variant == 'A' ? 2 : 4;

  // Packed rows, then each XORed with the row `distance` above (zero above row 0).
  std::vector<std::array<uint8_t, kRowBytes>> packed(400), coded(400);
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < kRowBytes; ++x)
      packed[y][x] = static_cast<uint8_t>(picture.at(2 * x, y) << 4 | picture.at(2 * x + 1, y));
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < kRowBytes; ++x)
      coded[y][x] =
          static_cast<uint8_t>(packed[y][x] ^ (y >= distance ? packed[y - distance][x] : 0));

  MakiParts parts = maki_blank(variant, picture.palette);
  for (int band = 0; band < 100; ++band) {
    for (int cell = 0; cell < 80; ++cell) {
      uint16_t word = 0;
      for (int j = 0; j < 4; ++j)
        for (int t = 0; t < 4; ++t)
          if (coded[4 * band + j][4 * cell + t] != 0) word |= 1 << (15 - 4 * j - t);
      if (word == 0) continue;
      parts.flag_a[10 * band + cell / 8] |= 0x80 >> (cell % 8);
      parts.flag_b.push_back(static_cast<uint8_t>(word >> 8));
      parts.flag_b.push_back(static_cast<uint8_t>(word & 0xFF));
    }
    // The stored bytes go row by row, each row left to right across all its cells.
    for (int j = 0; j < 4; ++j) {
      const int y = 4 * band + j;
      Bytes& stream = y < 200 ? parts.pixel_a : parts.pixel_b;
      for (uint8_t byte : coded[y])
        if (byte != 0) stream.push_back(byte);
    }
  }
  return parts;
}

Bytes maki_file(const MakiParts& parts) {
  Bytes file = parts.header;
  put16(file, 32, parts.flag_b.size());
  put16(file, 34, parts.pixel_a.size());
  put16(file, 36, parts.pixel_b.size());
  for (const Bytes* stream : {&parts.flag_a, &parts.flag_b, &parts.pixel_a, &parts.pixel_b})
    file.insert(file.end(), stream->begin(), stream->end());
  return file;
}

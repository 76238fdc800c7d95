#include "maki/maki_encode.h"

#include <cstring>

namespace maki {

namespace {

void put16(std::vector<uint8_t>& bytes, std::size_t offset, std::size_t value) {
  bytes[offset] = static_cast<uint8_t>(value >> 8);
  bytes[offset + 1] = static_cast<uint8_t>(value & 0xFF);
}

// Every stream of a picture fits its length field: flag B has one word per flag cell, pixel
// data one byte per packed byte of its 200 rows.
static_assert(kBands * kCellsPerBand * kFlagBWordBytes <= kMaxStreamBytes);
static_assert(kPixelBBand * kBandRows * kPackedRowBytes <= kMaxStreamBytes);

}  // namespace

std::vector<uint8_t> header(char variant,
                            const std::array<std::array<uint8_t, 3>, kPaletteEntries>& palette,
                            const std::string& note) {
  std::vector<uint8_t> bytes(kHeaderBytes, 0);
  std::memcpy(bytes.data(), variant == 'B' ? kIdB : kIdA, kIdBytes);
  for (std::size_t i = 0; i < kFreeTextBytes; ++i)
    bytes[kFreeTextOffset + i] = static_cast<uint8_t>(i < note.size() ? note[i] : ' ');
  put16(bytes, kPictureWidthOffset, kWidth);
  put16(bytes, kPictureHeightOffset, kHeight);
  for (std::size_t i = 0; i < kPaletteEntries; ++i) {
    uint8_t* stored = bytes.data() + kPaletteOffset + kPaletteEntryBytes * i;
    stored[kStoredRed] = palette[i][0];
    stored[kStoredGreen] = palette[i][1];
    stored[kStoredBlue] = palette[i][2];
  }
  return bytes;
}

std::string check_fit(const SourcePicture& picture) {
  if (picture.width != kWidth || picture.height != kHeight)
    return "a MAKI picture is 640 x 400, not " + std::to_string(picture.width) + " x " +
           std::to_string(picture.height) + "; crop or scale it to 640 x 400";
  const std::size_t pixels = static_cast<std::size_t>(kWidth) * kHeight;
  uint8_t bits = 0;  // every index below 16 when none has a higher bit
  for (std::size_t i = 0; i < pixels; ++i) bits |= picture.indices[i];
  if (bits >= kPaletteEntries)
    return "a MAKI picture has at most 16 colours; reduce the picture to 16 colours";
  return "";
}

Parts encode_parts(const SourcePicture& picture, char variant) {
  const int distance = variant == 'B' ? kXorDistanceB : kXorDistanceA;
  Parts parts{header(variant, picture.palette), std::vector<uint8_t>(kFlagABytes, 0), {}, {}, {}};

  // Packed rows, then each XORed with the row `distance` above (zero above row 0).
  std::vector<std::array<uint8_t, kPackedRowBytes>> packed(kHeight), coded(kHeight);
  for (int y = 0; y < kHeight; ++y) {
    const uint8_t* line = picture.indices + static_cast<std::size_t>(y) * kWidth;
    for (int x = 0; x < kPackedRowBytes; ++x)
      packed[y][x] = static_cast<uint8_t>(line[2 * x] << 4 | line[2 * x + 1]);
  }
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kPackedRowBytes; ++x)
      coded[y][x] =
          static_cast<uint8_t>(packed[y][x] ^ (y >= distance ? packed[y - distance][x] : 0));

  // The format does not say what a reader does with a stream of zero bytes (a reader that
  // allocates the stream's length may fail on zero), so each half stores at least one byte:
  // where a half has none left non-zero, the first byte of its first cell is stored as it is,
  // a zero, which changes nothing when it is XORed in.
  std::array<bool, 2> half_stores{};
  for (int y = 0; y < kHeight; ++y)
    for (uint8_t byte : coded[y])
      if (byte != 0) half_stores[y >= kBandRows * kPixelBBand] = true;
  constexpr uint16_t kFirstByte = 0x8000;  // row 0, byte 0 of a cell

  parts.flag_b.reserve(kBands * kCellsPerBand * kFlagBWordBytes);
  for (int band = 0; band < kBands; ++band) {
    const bool top = band < kPixelBBand;
    const bool forced = !half_stores[!top] && (band == 0 || band == kPixelBBand);
    // A flag-B bit for every byte left non-zero, a flag-A bit for every cell with one.
    for (int cell = 0; cell < kCellsPerBand; ++cell) {
      uint16_t word = forced && cell == 0 ? kFirstByte : 0;
      for (int j = 0; j < kBandRows; ++j)
        for (int t = 0; t < kCellBytes; ++t)
          if (coded[kBandRows * band + j][kCellBytes * cell + t] != 0)
            word |= static_cast<uint16_t>(1 << (15 - kCellBytes * j - t));
      if (word == 0) continue;
      parts.flag_a[kFlagABytesPerBand * band + cell / 8] |=
          static_cast<uint8_t>(0x80 >> (cell % 8));
      parts.flag_b.push_back(static_cast<uint8_t>(word >> 8));
      parts.flag_b.push_back(static_cast<uint8_t>(word & 0xFF));
    }
    // The stored bytes go row by row, each row left to right across all its cells.
    for (int j = 0; j < kBandRows; ++j) {
      const int y = kBandRows * band + j;
      std::vector<uint8_t>& stream = top ? parts.pixel_a : parts.pixel_b;
      if (forced && j == 0) stream.push_back(coded[y][0]);
      for (uint8_t byte : coded[y])
        if (byte != 0) stream.push_back(byte);
    }
  }
  return parts;
}

std::string join(const Parts& parts, std::vector<uint8_t>& out) {
  if (parts.header.size() != kHeaderBytes) return "a MAKI header is 96 bytes";
  for (const std::vector<uint8_t>* stream : {&parts.flag_b, &parts.pixel_a, &parts.pixel_b})
    if (stream->size() > kMaxStreamBytes) return "a MAKI stream is at most 65535 bytes";
  out = parts.header;
  put16(out, kFlagBSizeOffset, parts.flag_b.size());
  put16(out, kPixelASizeOffset, parts.pixel_a.size());
  put16(out, kPixelBSizeOffset, parts.pixel_b.size());
  for (const std::vector<uint8_t>* stream :
       {&parts.flag_a, &parts.flag_b, &parts.pixel_a, &parts.pixel_b})
    out.insert(out.end(), stream->begin(), stream->end());
  return "";
}

std::string encode(const SourcePicture& picture, std::vector<uint8_t>& out) {
  if (std::string problem = check_fit(picture); !problem.empty()) return problem;
  const Parts a = encode_parts(picture, 'A');
  const Parts b = encode_parts(picture, 'B');
  auto streams = [](const Parts& p) {
    return p.flag_b.size() + p.pixel_a.size() + p.pixel_b.size();
  };
  return join(streams(b) < streams(a) ? b : a, out);
}

}  // namespace maki

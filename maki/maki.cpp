// MAKI: a 640 x 400, 16-colour picture coded in three levels and an XOR of every row with an
// earlier row. All numbers wider than a byte are big-endian.
//
//   offset               size          contents
//   0                    7             "MAKI01A" (rows XORed with the row 2 above) or
//                                      "MAKI01B" (with the row 4 above)
//   7                    25            free text, never examined
//   32                   2             flag_b_size
//   34                   2             pixel_a_size
//   36                   2             pixel_b_size
//   38                   2             tile_size, must be 0
//   40                   4             start position x, y, must be 0
//   44                   4             width 640, height 400
//   48                   48            palette: 16 entries of green, red, blue (8 bits each)
//   96                   1000          flag A
//   1096                 flag_b_size   flag B
//   1096 + flag_b_size   pixel_a_size  pixel data A: the stored bytes of rows 0 to 199
//   ... + pixel_a_size   pixel_b_size  pixel data B: the stored bytes of rows 200 to 399
//   anything after pixel data B is never read
//
// A packed row is 320 bytes, two pixels per byte:
//   bit  7 6 5 4 | 3 2 1 0
//        pixel 2x| pixel 2x + 1      (colour index, pixel 0 leftmost)
//
// Band i holds rows 4i to 4i + 3; its flag cell c covers packed bytes 4c to 4c + 3 of those
// four rows (8 pixels x 4 rows).
//
// Flag A, 10 bytes per band, one bit per cell, leftmost cell in the high bit:
//   byte 10i + m:  bit  7    6      5    ...  0
//                  cell 8m   8m+1   8m+2 ...  8m+7
//
// Flag B, one 16-bit word per set flag-A bit, in flag-A order; a bit marks a stored byte:
//   bit  15 14 13 12 | 11 10  9  8 |  7  6  5  4 |  3  2  1  0
//        band row 0  | band row 1  | band row 2  | band row 3
//        bytes 4c, 4c+1, 4c+2, 4c+3 of the row, left to right in each group
//
// Pixel data: the stored bytes one after the other in row order, each row left to right
// (by rows, not by cells). Every decoded row r then becomes row r XOR row r - distance, so a
// byte that is not stored repeats the byte of the earlier row; rows above row 0 are zero.
//
// Reading: the file is taken in exactly five direct reads (header, flag A, flag B, pixel data
// A, and at row 200 pixel data B), each straight into the buffer that uses it; a read goes on
// until it has its count or the file ends. Only a failure the system reports is a read error.
// Bytes in memory are taken in the same five steps. A file that ends early is no failure: the bytes
// it does not supply are zero, as if the file went on with zeros.
//
// Zero lengths: a stream of length 0 needs no block. A picture whose flag-A bits are all clear
// takes no flag-B word and no pixel byte, so such a file is valid; a stream that is needed and
// runs out, whatever its length, gives the "Abnormal data." message of that stream.
#include "maki/maki.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "front/decode_error.h"
#include "maki/maki_decoder.h"

namespace maki {

ssize_t read_descriptor(int fd, void* dest, std::size_t count) { return ::read(fd, dest, count); }

namespace {

static_assert(kPaletteOffset + kPaletteEntries * kPaletteEntryBytes == kHeaderBytes);
static_assert(kFlagABytesPerBand * 8 == kCellsPerBand);
static_assert(kBands * kBandRows * kPlaneRowStride <= kPlaneBytes);

[[noreturn]] void fail(const char* message) { throw DecodeError{message}; }

uint16_t big_endian16(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

}  // namespace

MakiDecoder::~MakiDecoder() {
  maki_free_streams(*this);
  if (input_file != nullptr) std::fclose(input_file);
}

void maki_read(MakiDecoder& decoder, uint8_t* dest, uint16_t count) {
  if (count == 0) return;  // a request for nothing
  std::size_t delivered = 0;
  if (decoder.from_memory) {
    delivered = count < decoder.memory_left ? count : decoder.memory_left;
    if (delivered != 0) std::memcpy(dest, decoder.memory, delivered);
    decoder.memory += delivered;
    decoder.memory_left -= delivered;
  } else {
    // A pipe or a terminal hands over what it has, so one request may deliver part of the
    // count although more follows: requests go on until the count is there or the file ends
    // (a request that delivers nothing). An interrupted request delivered nothing and is made
    // again.
    while (delivered < count) {
      const ssize_t got =
          decoder.read_direct(fileno(decoder.input_file), dest + delivered, count - delivered);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) fail(kReadError);
      if (got == 0) break;
      delivered += static_cast<std::size_t>(got) < count - delivered ? static_cast<std::size_t>(got)
                                                                     : count - delivered;
    }
  }
  // What the file does not supply is zero.
  std::memset(dest + delivered, 0, count - delivered);
}

void maki_read_header(MakiDecoder& decoder, Palette& palette) {
  uint8_t header[kHeaderBytes];
  maki_read(decoder, header, kHeaderBytes);

  if (std::memcmp(header, kIdA, kIdBytes) == 0) {
    decoder.xor_distance = kXorDistanceA;
  } else if (std::memcmp(header, kIdB, kIdBytes) == 0) {
    decoder.xor_distance = kXorDistanceB;
  } else {
    fail(kBadId);
  }

  decoder.flag_b_size = big_endian16(header + kFlagBSizeOffset);
  decoder.pixel_a_size = big_endian16(header + kPixelASizeOffset);
  decoder.pixel_b_size = big_endian16(header + kPixelBSizeOffset);

  if (big_endian16(header + kTileSizeOffset) != 0) fail(kBadTileSize);
  for (std::size_t i = 0; i < kStartPositionBytes; ++i) {
    if (header[kStartPositionOffset + i] != 0) fail(kBadStartPosition);
  }
  if (big_endian16(header + kPictureWidthOffset) != kWidth ||
      big_endian16(header + kPictureHeightOffset) != kHeight)
    fail(kBadPictureSize);

  for (std::size_t i = 0; i < kPaletteEntries; ++i) {
    const uint8_t* stored = header + kPaletteOffset + kPaletteEntryBytes * i;
    palette[i] = {stored[kStoredRed], stored[kStoredGreen], stored[kStoredBlue]};
  }
}

void maki_alloc_streams(MakiDecoder& decoder) {
  const uint16_t pixel_block =
      decoder.pixel_a_size > decoder.pixel_b_size ? decoder.pixel_a_size : decoder.pixel_b_size;
  // Both requests are made before either is tested. A length of 0 needs no block.
  if (decoder.flag_b_size != 0)
    decoder.flag_b = static_cast<uint8_t*>(decoder.obtain_block(decoder.flag_b_size));
  if (pixel_block != 0)
    decoder.pixel_data = static_cast<uint8_t*>(decoder.obtain_block(pixel_block));
  if ((decoder.flag_b_size != 0 && decoder.flag_b == nullptr) ||
      (pixel_block != 0 && decoder.pixel_data == nullptr))
    fail(kOutOfMemory);
}

void maki_free_streams(MakiDecoder& decoder) {
  std::free(decoder.flag_b);
  decoder.flag_b = nullptr;
  std::free(decoder.pixel_data);
  decoder.pixel_data = nullptr;
}

uint16_t maki_next_flag_b(MakiDecoder& decoder) {
  if (decoder.flag_b_pos + 2 > decoder.flag_b_size) fail(kBadFlagB);
  const uint16_t word = big_endian16(decoder.flag_b + decoder.flag_b_pos);
  decoder.flag_b_pos = static_cast<uint16_t>(decoder.flag_b_pos + 2);
  return word;
}

uint8_t maki_next_pixel(MakiDecoder& decoder) {
  if (decoder.pixel_pos >= decoder.pixel_limit) fail(kBadPixelData);
  return decoder.pixel_data[decoder.pixel_pos++];
}

// A flag-B word has four bits for each band row; an even cell's go into the high nibbles of
// its map column, an odd cell's into the low nibbles.
void maki_put_high_nibbles(PresenceMap& map, int column, uint16_t word) {
  if (column < 0 || column >= kMapColumns) return;
  for (int j = 0; j < kBandRows; ++j) {
    const auto bits = static_cast<uint8_t>((word >> (12 - 4 * j)) & 0x0F);
    uint8_t& cell = map[j][column];
    cell = static_cast<uint8_t>((cell & 0x0F) | bits << 4);
  }
}

void maki_put_low_nibbles(PresenceMap& map, int column, uint16_t word) {
  if (column < 0 || column >= kMapColumns) return;
  for (int j = 0; j < kBandRows; ++j) {
    const auto bits = static_cast<uint8_t>((word >> (12 - 4 * j)) & 0x0F);
    uint8_t& cell = map[j][column];
    cell = static_cast<uint8_t>((cell & 0xF0) | bits);
  }
}

// Four packed bytes are eight pixels; plane k takes bit k of each pixel, that is bits k + 4
// and k of every byte. With the four bytes in one word (b0 highest), the wanted two bits of
// each byte are moved next to each other and then the four pairs are packed into one byte:
//   after the mask:     b0: ...a...b  b1: ...c...d  b2: ...e...f  b3: ...g...h
//   pairs:              b0: ......ab  b1: ......cd  b2: ......ef  b3: ......gh
//   halves:             ....abcd in the upper half, ....efgh in the lower
//   byte:               abcdefgh
void maki_store_row(MakiDecoder& decoder, const PackedRow& packed_row, int16_t row) {
  if (row < 0 || row >= kHeight) return;
  const std::size_t row_offset = static_cast<std::size_t>(row) * kPlaneRowStride;
  for (int g = 0; g < kPlaneRowStride; ++g) {
    const uint8_t* b = packed_row.data() + kCellBytes * g;
    const uint32_t group = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                           static_cast<uint32_t>(b[2]) << 8 | b[3];
    for (std::size_t k = 0; k < kPlaneCount; ++k) {
      uint32_t bits = (group >> k) & 0x11111111u;
      bits = (bits | bits >> 3) & 0x03030303u;
      bits = (bits | bits >> 6) & 0x000F000Fu;
      bits = (bits | bits >> 12) & 0x000000FFu;
      decoder.target_planes[k][row_offset + g] = static_cast<uint8_t>(bits);
    }
  }
}

void maki_decode(MakiDecoder& decoder) {
  std::array<uint8_t, kFlagABytes> flag_a;
  maki_read(decoder, flag_a.data(), kFlagABytes);
  maki_read(decoder, decoder.flag_b, decoder.flag_b_size);
  decoder.flag_b_pos = 0;
  maki_read(decoder, decoder.pixel_data, decoder.pixel_a_size);
  decoder.pixel_limit = decoder.pixel_a_size;
  decoder.pixel_pos = 0;

  PresenceMap map;
  PackedRow row_buffer;
  std::array<PackedRow, kBandRows> ring{};  // slot s: the latest row r with r mod 4 = s
  int16_t r = 0;

  for (int band = 0; band < kBands; ++band) {
    if (band == kPixelBBand) {
      // Row 200 is next: pixel data B replaces what is left of A.
      maki_read(decoder, decoder.pixel_data, decoder.pixel_b_size);
      decoder.pixel_limit = decoder.pixel_b_size;
      decoder.pixel_pos = 0;
    }

    // Every flag-B word of the band is taken before its first pixel byte.
    for (auto& map_row : map) map_row.fill(0);
    for (int m = 0; m < kFlagABytesPerBand; ++m) {
      const uint8_t a = flag_a[static_cast<std::size_t>(band) * kFlagABytesPerBand + m];
      for (int bit = 7; bit >= 0; --bit) {
        if ((a >> bit & 1) == 0) continue;
        const uint16_t word = maki_next_flag_b(decoder);
        const int cell = 8 * m + (7 - bit);  // 0 to 79
        const int column = cell / 2;         // 0 to 39
        if (cell % 2 == 0) {
          maki_put_high_nibbles(map, column, word);
        } else {
          maki_put_low_nibbles(map, column, word);
        }
      }
    }

    const int xor_slot_offset = kBandRows - decoder.xor_distance;  // 2 or 0
    for (int j = 0; j < kBandRows; ++j) {
      row_buffer.fill(0);
      for (int x = 0; x < kMapColumns; ++x) {
        const uint8_t p = map[j][x];
        if (p == 0) continue;
        for (int u = 0; u < 8; ++u) {
          if (p >> (7 - u) & 1) row_buffer[8 * x + u] = maki_next_pixel(decoder);
        }
      }
      // Slot j is row r's; slot s holds row r - xor_distance (zeros above row 0).
      const int s = (j + xor_slot_offset) % kBandRows;
      PackedRow& current = ring[j];
      const PackedRow& earlier = ring[s];
      for (int x = 0; x < kPackedRowBytes; ++x) {
        current[x] = static_cast<uint8_t>(earlier[x] ^ row_buffer[x]);
      }
      maki_store_row(decoder, current, r);
      ++r;
    }
  }
  // Words and bytes never taken are ignored.
}

namespace {

void decode_into(MakiDecoder& decoder, Picture& picture) {
  for (std::size_t k = 0; k < kPlaneCount; ++k) decoder.target_planes[k] = picture.planes[k];
  maki_read_header(decoder, picture.palette);
  maki_alloc_streams(decoder);
  maki_decode(decoder);
  maki_free_streams(decoder);
  picture.width = kWidth;
  picture.height = kHeight;
}

}  // namespace

int16_t maki_load(MakiDecoder& decoder, Picture& picture, const char* path) {
  decoder.input_file = std::fopen(path, "rb");
  if (decoder.input_file == nullptr)
    throw DecodeError{std::string("[MKI-DECODER] Unable to open file ") + path + "\n", true};
  decode_into(decoder, picture);
  std::fclose(decoder.input_file);
  decoder.input_file = nullptr;
  return 0;
}

int16_t load_picture(Picture& picture, const char* path) {
  MakiDecoder decoder;
  return maki_load(decoder, picture, path);
}

DecodeResult decode_memory(Picture& picture, const uint8_t* data, std::size_t size) {
  return decode_catching([&] {
    MakiDecoder decoder;
    decoder.from_memory = true;
    decoder.memory = data;
    decoder.memory_left = size;
    decode_into(decoder, picture);
  });
}

}  // namespace maki

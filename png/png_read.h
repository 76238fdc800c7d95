// PNG reading through libpng: any PNG (indexed, grey, grey with alpha, RGB, RGBA, every bit
// depth, interlaced or not) into 8-bit RGBA, and for indexed pictures also the colour indices
// and the palette as stored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace png {

// Pictures larger than these are refused before anything is allocated for their pixels.
constexpr uint32_t kMaxReadWidth = 1u << 15;
constexpr uint32_t kMaxReadHeight = 1u << 15;
constexpr uint64_t kMaxReadPixels = 1u << 25;  // 32 Mi pixels: 128 MiB of RGBA

struct ReadImage {
  int width = 0, height = 0;
  // Four bytes a pixel, red, green, blue, alpha, row after row. Samples of 16 bits keep their
  // high byte; tRNS is applied (alpha 0 for the transparent colour, else 255 unless the
  // picture has alpha); gamma and colour chunks are not applied.
  std::vector<uint8_t> rgba;
  bool indexed = false;                         // colour type 3
  std::vector<uint8_t> indices;                 // indexed only: one index a pixel, row after row
  std::vector<std::array<uint8_t, 3>> palette;  // indexed only: the PLTE entries as stored
  int phys_x = 0, phys_y = 0;  // pHYs pixels per unit across and down; 0 when absent
  bool phys_metre = false;     // pHYs unit: true for metre, false for unknown
  int bit_depth = 0;           // IHDR: 1, 2, 4, 8 or 16
  int colour_type = 0;         // IHDR: 0 grey, 2 RGB, 3 indexed, 4 grey + alpha, 6 RGBA
  bool interlaced = false;     // Adam7
};

// The size the header (IHDR, the first chunk) gives, read from its first 29 bytes alone, so
// that a caller can refuse a size before anything of the picture is decoded or allocated.
// False when the bytes do not start with the signature and a header.
bool header_size(const uint8_t* data, std::size_t size, uint32_t& width, uint32_t& height);

// "" on success, else the reason, for example "not a PNG file", "CRC error in IDAT", "file
// ends inside IDAT", "data after the picture" (image data beyond the last row, which is never
// inflated further than one byte past it). On failure `out` holds nothing of use.
std::string decode(const uint8_t* data, std::size_t size, ReadImage& out);

}  // namespace png

#include "front/picture.h"

#include <bit>
#include <cstdlib>
#include <cstring>

void* obtain_zeroed_block(std::size_t bytes) { return std::calloc(1, bytes); }

int16_t picture_alloc(Picture& picture, BlockSource obtain) {
  picture = Picture{};
  // All four requests are made even when an earlier one failed.
  for (auto& plane : picture.planes) plane = static_cast<uint8_t*>(obtain(kPlaneBytes));
  for (const auto* plane : picture.planes) {
    if (plane == nullptr) return -1;
  }
  return 0;
}

int16_t picture_free(Picture& picture) {
  for (auto* plane : picture.planes) std::free(plane);
  picture = Picture{};
  return 0;
}

namespace {

static_assert(std::endian::native == std::endian::little,
              "the row expansion assembles eight output bytes in one little-endian word");

// Spreads the eight bits of plane p's byte over the eight bytes of a word, in memory order:
// bit p of byte j is bit 7 - j of `bits` (the pixel j places from the left), the other bits
// are 0. The multiplier adds copies of `bits` shifted by 9 j for j = 0 to 7; 9 bits apart, no
// two copies meet, so nothing carries, and bit 8 j + 7 of the product is bit 7 - j of `bits`.
// One shift then puts those bits at bit p of every byte.
template <int p>
uint64_t spread_bits(unsigned bits) {
  constexpr uint64_t kNineApart = 0x8040201008040201;
  constexpr uint64_t kEveryByte = 0x0101010101010101;
  return ((bits * kNineApart) >> (7 - p)) & (kEveryByte << p);
}

}  // namespace

void plane_row_to_indices(const Picture& picture, int16_t x, int16_t y, int16_t count,
                          uint8_t* dest) {
  const auto start = static_cast<int16_t>((x >> 3) + kPlaneRowBytes * y);
  const int groups = count >> 3;
  const uint8_t* plane0 = picture.planes[0] + start;
  const uint8_t* plane1 = picture.planes[1] + start;
  const uint8_t* plane2 = picture.planes[2] + start;
  const uint8_t* plane3 = picture.planes[3] + start;
  for (int g = 0; g < groups; ++g) {
    // Eight colour indices at once: plane k's bits land in bit k of every byte.
    const uint64_t indices = spread_bits<0>(plane0[g]) | spread_bits<1>(plane1[g]) |
                             spread_bits<2>(plane2[g]) | spread_bits<3>(plane3[g]);
    std::memcpy(dest + 8 * g, &indices, sizeof indices);
  }
}

bool has_tall_pixels(const Picture& picture) {
  if (picture.aspect_x == 0 || picture.aspect_y == 0) return false;
  return static_cast<int16_t>(picture.aspect_y / picture.aspect_x) >= 2;
}

bool picture_within_limits(const Picture& picture) {
  const int width = picture.width;
  if (width < 8 || width > kMaxWidth || width % 8 != 0) return false;
  if (picture.height < 0 || picture.origin_x < 0 || picture.origin_y < 0) return false;
  for (const auto* plane : picture.planes) {
    if (plane == nullptr) return false;
  }
  if (picture.height == 0) return true;
  const long last_row_end =
      80L * (picture.origin_y + picture.height - 1) + picture.origin_x / 8 + width / 8;
  return last_row_end <= static_cast<long>(kPlaneBytes);
}

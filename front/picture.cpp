#include "front/picture.h"

#include <cstdlib>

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

// Colour index of pixel j (0 = leftmost) of one 8-pixel group: bit 7 - j of each plane byte,
// moved to bit k for plane k. The shifts are fixed at compile time for every j.
template <int j>
inline uint8_t group_pixel(unsigned p0, unsigned p1, unsigned p2, unsigned p3) {
  constexpr int from = 7 - j;
  return static_cast<uint8_t>(((p0 >> from) & 1u) | (((p1 >> from) & 1u) << 1) |
                              (((p2 >> from) & 1u) << 2) | (((p3 >> from) & 1u) << 3));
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
    const unsigned p0 = plane0[g], p1 = plane1[g], p2 = plane2[g], p3 = plane3[g];
    uint8_t* out = dest + 8 * g;
    out[0] = group_pixel<0>(p0, p1, p2, p3);
    out[1] = group_pixel<1>(p0, p1, p2, p3);
    out[2] = group_pixel<2>(p0, p1, p2, p3);
    out[3] = group_pixel<3>(p0, p1, p2, p3);
    out[4] = group_pixel<4>(p0, p1, p2, p3);
    out[5] = group_pixel<5>(p0, p1, p2, p3);
    out[6] = group_pixel<6>(p0, p1, p2, p3);
    out[7] = group_pixel<7>(p0, p1, p2, p3);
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

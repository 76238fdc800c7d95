#include "blk/blk_encode.h"

#include <bit>
#include <cstring>

namespace blk {

std::string check_fit(const SourcePicture& picture) {
  if (picture.width != kWidth || picture.height != kHeight)
    return "a BLK picture is 640 x 400, not " + std::to_string(picture.width) + " x " +
           std::to_string(picture.height) + "; crop or scale it to 640 x 400";
  // Every index below 16 when none has a bit above the lowest four.
  const std::size_t pixels = static_cast<std::size_t>(kWidth) * kHeight;
  uint8_t bits = 0;
  for (std::size_t i = 0; i < pixels; ++i) bits |= picture.indices[i];
  if (bits >= kPaletteEntries)
    return "a BLK picture has at most 16 colours; reduce the picture to 16 colours";
  for (const auto& entry : picture.palette)
    for (uint8_t byte : entry)
      if (byte & ((1 << kLevelShift) - 1))
        return "a BLK palette holds 4-bit levels (0, 16, ... 240 in a palette byte); round "
               "the colours to 4-bit levels";
  return "";
}

std::string encode(const SourcePicture& picture, std::vector<uint8_t>& out) {
  if (std::string problem = check_fit(picture); !problem.empty()) return problem;
  out.resize(kFileBytes);
  for (std::size_t i = 0; i < kPaletteEntries; ++i) {
    uint8_t* stored = out.data() + 3 * i;
    stored[kStoredRed] = picture.palette[i][0] >> kLevelShift;
    stored[kStoredGreen] = picture.palette[i][1] >> kLevelShift;
    stored[kStoredBlue] = picture.palette[i][2] >> kLevelShift;
  }
  // Eight pixels make one byte of each plane. With pixel i in byte i of a word, bit k of
  // every pixel is masked out and gathered by one multiplication: pixel i's bit at 8 i lands
  // in bit 63 - i, so pixel 0 becomes bit 7 of the plane byte.
  uint8_t* planes = out.data() + kPaletteBytes;
  const std::size_t groups = kPlaneDataBytes;
  for (std::size_t g = 0; g < groups; ++g) {
    const uint8_t* px = picture.indices + 8 * g;
    uint64_t word = 0;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&word, px, sizeof word);
    } else {
      for (int i = 0; i < 8; ++i) word |= static_cast<uint64_t>(px[i]) << (8 * i);
    }
    for (int k = 0; k < 4; ++k) {
      const uint64_t bits = (word >> k) & 0x0101010101010101ull;
      planes[k * kPlaneDataBytes + g] = static_cast<uint8_t>((bits * 0x8040201008040201ull) >> 56);
    }
  }
  return "";
}

}  // namespace blk

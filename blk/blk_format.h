// The BLK format's own numbers, shared by the reader and the encoder. blk.cpp describes the
// file they make up.
#pragma once

#include <cstddef>

namespace blk {

constexpr int kWidth = 640;
constexpr int kHeight = 400;
constexpr std::size_t kPaletteBytes = 48;       // 16 entries of blue, red, green
constexpr std::size_t kPlaneDataBytes = 32000;  // 400 rows of 80 bytes
// Order of an entry's bytes in the file; a level is the low 4 bits of its byte.
constexpr std::size_t kStoredBlue = 0;
constexpr std::size_t kStoredRed = 1;
constexpr std::size_t kStoredGreen = 2;
constexpr int kLevelShift = 4;  // a level v is v << 4 in a palette byte of the picture
constexpr std::size_t kFileBytes = kPaletteBytes + 4 * kPlaneDataBytes;

}  // namespace blk

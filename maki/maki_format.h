// The MAKI format's own numbers, shared by the decoder and the encoder: the picture, its
// bands and flag cells, and the header's fields. maki.cpp describes the file they make up.
#pragma once

#include <cstddef>
#include <cstdint>

namespace maki {

// The picture: always 640 x 400, stored as packed rows of two pixels per byte.
constexpr int kWidth = 640;
constexpr int kHeight = 400;
constexpr int kPackedRowBytes = kWidth / 2;  // 320
constexpr int kPlaneRowStride = kWidth / 8;  // 80 plane bytes per row

// Bands of four rows, split into flag cells of 4 packed bytes (8 pixels) x 4 rows.
constexpr int kBandRows = 4;
constexpr int kBands = kHeight / kBandRows;                  // 100
constexpr int kCellBytes = 4;                                // packed bytes per cell row
constexpr int kCellsPerBand = kPackedRowBytes / kCellBytes;  // 80
constexpr int kFlagABytesPerBand = kCellsPerBand / 8;        // 10
constexpr int kFlagABytes = kBands * kFlagABytesPerBand;     // 1000
constexpr int kMapColumns = kPackedRowBytes / 8;             // 40: one bit per packed byte
constexpr int kPixelBBand = 50;                              // band of row 200

constexpr std::size_t kHeaderBytes = 96;

constexpr char kIdA[] = "MAKI01A";
constexpr char kIdB[] = "MAKI01B";
constexpr std::size_t kIdBytes = 7;
constexpr uint16_t kXorDistanceA = 2;
constexpr uint16_t kXorDistanceB = 4;

constexpr std::size_t kFreeTextOffset = 7;  // 25 bytes never examined
constexpr std::size_t kFreeTextBytes = 25;
constexpr std::size_t kFlagBSizeOffset = 32;
constexpr std::size_t kPixelASizeOffset = 34;
constexpr std::size_t kPixelBSizeOffset = 36;
constexpr std::size_t kTileSizeOffset = 38;
constexpr std::size_t kStartPositionOffset = 40;
constexpr std::size_t kStartPositionBytes = 4;
constexpr std::size_t kPictureWidthOffset = 44;
constexpr std::size_t kPictureHeightOffset = 46;
constexpr std::size_t kPaletteOffset = 48;
constexpr std::size_t kPaletteEntryBytes = 3;
// Order of an entry's bytes in the file.
constexpr std::size_t kStoredGreen = 0;
constexpr std::size_t kStoredRed = 1;
constexpr std::size_t kStoredBlue = 2;

constexpr std::size_t kFlagBWordBytes = 2;
constexpr std::size_t kMaxStreamBytes = 0xFFFF;  // a stream's length is a 16-bit field

}  // namespace maki

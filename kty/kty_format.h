// The KTY format's own numbers, shared by the decoder and the encoder: the cell grid, the
// record bits, the modes and the fixed palette. kty.cpp describes the stream they make up.
#pragma once

#include <array>
#include <cstdint>

namespace kty {

constexpr int kGridColumns = 160;
constexpr int kGridRows = 100;
constexpr int kCellCount = kGridColumns * kGridRows;

constexpr uint8_t kEndByte = 255;  // ends the groups and every list; also the byte at EOF
constexpr uint8_t kColumnRunBit = 0x80;
constexpr uint8_t kRowRunBit = 0x40;
constexpr unsigned kStartPositionMask = 0x3FFF;

constexpr uint8_t kShortCellMode = 0;  // the only mode with 2-row cells
constexpr uint8_t kRepeatMode = 1;     // 4-row cells whose rows 2 and 3 repeat rows 0 and 1
constexpr uint8_t kSixByteMode = 2;    // from here on a pattern has 6 bytes
constexpr uint8_t kFinalTallMode = 2;  // what any non-zero last mode becomes for the tail
constexpr int kShortCellRows = 2;
constexpr int kTallCellRows = 4;
constexpr int kPatternPlanes = 3;

constexpr int16_t kWidth = 640;
constexpr int16_t kShortHeight = 200;
constexpr int16_t kTallHeight = 400;
constexpr int16_t kShortAspectX = 1;
constexpr int16_t kShortAspectY = 2;

// Colour index bit 0 is blue, bit 1 red, bit 2 green; entries 8 to 15 repeat 0 to 7.
constexpr uint8_t kOn = 240;
constexpr std::array<std::array<uint8_t, 3>, 8> kPalette{{
    {0, 0, 0},
    {0, 0, kOn},
    {kOn, 0, 0},
    {kOn, 0, kOn},
    {0, kOn, 0},
    {0, kOn, kOn},
    {kOn, kOn, 0},
    {kOn, kOn, kOn},
}};

// Record sizes in bytes, the first byte included.
constexpr int kRectangleBytes = 4;
constexpr int kRunBytes = 3;
constexpr int kPointBytes = 2;
constexpr int kShortPatternBytes = 3;  // modes 0 and 1
constexpr int kTallPatternBytes = 6;   // modes 2 to 254
constexpr int kColours = 8;

}  // namespace kty

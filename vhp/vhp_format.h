// The VHP format's own numbers, shared by the decoder and the encoder: the header bits, the
// cell grid, the field widths, the built-in palettes and the layout of the pattern symbols.
// vhp.cpp describes the stream they make up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "front/picture.h"

namespace vhp {

// Header byte.
constexpr uint16_t kHeaderFullHeight = 0x01;  // 400 rows, else 200
constexpr uint16_t kHeaderFourPlanes = 0x02;  // 16 colours, else 8
constexpr uint16_t kHeaderPalette = 0x04;     // a palette follows, else a built-in one
constexpr int kHeaderBits = 8;

// The cell grid: cells of 4 pixels x 2 rows, 160 across, 100 or 200 down.
constexpr int kCellColumns = 160;
constexpr int kMaxCellRows = 200;
constexpr int kCellPixels = 4;
constexpr int kCellPixelRows = 2;
constexpr int kMapRowBytes = 20;  // one bit per cell in the sent cell map

// Field widths.
constexpr int kPaletteFieldBits = 8;
constexpr int kIndexWidthBits = 3;  // cache indices are (value + 1) bits wide
constexpr int kMaxIndexWidth = 8;
constexpr int kLengthBits = 4;
constexpr int kMaskSymbols = 16;
constexpr int kTileByteBits = 8;
constexpr int kRawNibbleBits = 4;
constexpr int kSymbolBits16 = 10;  // pattern symbol values of 16-colour pictures
constexpr int kSymbolBits8 = 9;    // and of 8-colour pictures

constexpr std::size_t kCodeTableSize = 1024;
constexpr std::size_t kCacheSize = 256;
constexpr int kMaxCodeLength = 15;

enum Direction : uint8_t { kLeft = 0, kRight = 1, kUp = 2, kDown = 3 };

// Region records: the first bit 0 is a cached tile, 1 0 a new tile, 1 1 a two-row unit.
constexpr uint32_t kCachedRecord = 0b0;
constexpr uint32_t kNewRecord = 0b10;
constexpr uint32_t kTwoRowRecord = 0b11;

// Listed pattern symbols are s = 16 k (index 2 k) or 16 k + 15 (index 2 k + 1), so s >> 3
// names each once; 128 entries cover every 10-bit value.
constexpr int kListedTableSize = 128;
constexpr int kRawIndex = 0x000 >> 3;
constexpr int kDownIndex = 0x00F >> 3;
constexpr int kLeftIndex = 0x010 >> 3;
constexpr int kRightIndex = 0x01F >> 3;
constexpr int kAboveIndex = 0x020 >> 3;
constexpr int kSolidLowIndex = 0x02F >> 3;  // colours 0 to 7
constexpr int kBlendIndex = 0x06F >> 3;     // 28 blends
constexpr int kCopyLeftIndex = 0x14F >> 3;  // 7 row offsets
constexpr int kSplitIndex = 0x180 >> 3;     // masks 1 to 14
constexpr int kUpIndex = 0x1FF >> 3;
constexpr int kSolidHighIndex = 0x200 >> 3;  // colours 8 to 15
constexpr int8_t kCopyLeftOffsets[] = {0, -1, -2, -3, 1, 2, 3};

// The symbol value of a listed index.
constexpr uint16_t listed_symbol(int index) {
  return static_cast<uint16_t>((index >> 1) * 16 + ((index & 1) ? 15 : 0));
}

// Seven groups of four blends: the leftmost one or two pixels from the first source, the
// rightmost one or two from the second, colour 0 between.
struct BlendSources {
  Direction first;
  Direction second;
};
constexpr BlendSources kBlendSources[] = {{kLeft, kRight}, {kLeft, kUp},    {kLeft, kDown},
                                          {kUp, kRight},   {kDown, kRight}, {kUp, kDown},
                                          {kDown, kUp}};
constexpr uint8_t kBlendMasks[4][2] = {{8, 1}, {8, 3}, {12, 1}, {12, 3}};
constexpr int kBlendCount = 28;

// Recolour symbols, every value whose low 4 bits are 1 to 14:
//   bit  9     8 7    6 5 4     3 2 1 0
//       [c3] [ dir ] [c2 c1 c0] [ mask ]
constexpr int kRecolourColourShift = 4;
constexpr int kRecolourDirectionShift = 7;
constexpr int kRecolourHighColourShift = 9;

// Built-in palettes as 4-bit levels, red, green, blue.
using LevelPalette = std::array<std::array<uint8_t, 3>, kPaletteEntries>;
constexpr LevelPalette kPalette16 = {{{0, 0, 0},
                                      {0, 0, 12},
                                      {12, 0, 0},
                                      {12, 0, 12},
                                      {0, 12, 0},
                                      {0, 12, 12},
                                      {12, 12, 0},
                                      {8, 8, 8},
                                      {12, 12, 12},
                                      {0, 0, 15},
                                      {15, 0, 0},
                                      {15, 0, 15},
                                      {0, 15, 0},
                                      {0, 15, 15},
                                      {15, 15, 0},
                                      {15, 15, 15}}};
constexpr LevelPalette kPalette8 = {{{0, 0, 0},
                                     {0, 0, 15},
                                     {15, 0, 0},
                                     {15, 0, 15},
                                     {0, 15, 0},
                                     {0, 15, 15},
                                     {15, 15, 0},
                                     {15, 15, 15},
                                     {0, 0, 0},
                                     {0, 0, 15},
                                     {15, 0, 0},
                                     {15, 0, 15},
                                     {0, 15, 0},
                                     {0, 15, 15},
                                     {15, 15, 0},
                                     {15, 15, 15}}};
// A level is stored in a palette byte shifted left by this.
constexpr int kLevelShift = 4;

}  // namespace vhp

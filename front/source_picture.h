// A picture handed to an encoder: one colour index per pixel and the palette, as a decoder
// would give it back. The encoders only read it; the caller owns the pixels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "front/picture.h"

struct SourcePicture {
  int width = 0;
  int height = 0;
  const uint8_t* indices = nullptr;  // width * height bytes, row after row, each 0 to 15
  std::array<std::array<uint8_t, 3>, kPaletteEntries> palette{};  // red, green, blue

  uint8_t at(int x, int y) const {
    return indices[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                   static_cast<std::size_t>(x)];
  }
};

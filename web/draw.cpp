// The page's one loop over every pixel, kept in the WebAssembly module with the decoders: a
// decoded picture's colour indices turned into the RGBA words a canvas takes.
#include <cstdint>

#include "planar.h"

extern "C" {

// Writes picture->width * picture->height * repeat words at `out`: each pixel's word from
// `colours` (16 words, bytes red, green, blue, alpha in memory order), each row `repeat` times
// so that pixels taller than wide keep their shape. `repeat` is 1 or 2.
__attribute__((used)) void planar_web_draw(const planar_picture* picture, const uint32_t* colours,
                                           unsigned repeat, uint32_t* out) {
  const unsigned width = picture->width;
  const unsigned char* row = picture->pixels;
  for (unsigned y = 0; y < picture->height; ++y, row += width) {
    for (unsigned copy = 0; copy < repeat; ++copy, out += width) {
      for (unsigned x = 0; x < width; ++x) out[x] = colours[row[x] & 15];
    }
  }
}

}  // extern "C"

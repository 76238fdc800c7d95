#pragma once

#include <cstdint>

#include "front/picture.h"

namespace maki {

// Reads a MAKI picture (640 x 400, 16 colours) into a freshly allocated picture. Returns 0 on
// success. A file that cannot be opened gives the decoder's own message and then the driver's
// "Cannot decode file" line (DecodeError with cannot_decode); every other failure is a
// DecodeError that ends the run with status 1.
int16_t load_picture(Picture& picture, const char* path);

}  // namespace maki

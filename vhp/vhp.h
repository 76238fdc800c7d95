#pragma once

#include <cstdint>

#include "front/picture.h"

namespace vhp {

// Reads a VHP file into a freshly allocated picture: 640 x 400 or 640 x 200 (then marked with
// the aspect 1 : 2), 8 or 16 colours. Returns 0; every failure is fatal and travels as
// DecodeError with the message the user sees.
int16_t load_picture(Picture& picture, const char* path);

}  // namespace vhp

#pragma once

#include <cstdint>

#include "front/picture.h"

namespace kty {

// Reads a KTY file into a freshly allocated picture: planes 0 to 2, the fixed 8-colour
// palette, width 640 and height 200 (aspect 1 : 2) or 400. Returns 0; a file that cannot be
// opened or given its stream buffer is reported with the decoder's own message and leads to
// the driver's "Cannot decode file" line. The content of a file is never refused.
int16_t load_picture(Picture& picture, const char* path);

}  // namespace kty

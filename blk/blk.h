#pragma once

#include <cstdint>

#include "front/picture.h"

namespace blk {

// Reads a BLK file into a freshly allocated picture. 0 on success; -1 when the file cannot be
// opened or a read fails. A short file is no failure: what it lacks stays zero.
int16_t load_picture(Picture& picture, const char* path);

}  // namespace blk

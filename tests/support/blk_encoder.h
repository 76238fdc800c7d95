// BLK writer for the tests: the palette as 4-bit levels in the order blue, red, green, then
// the four planes of 32000 bytes each.
#pragma once

#include "tests/support/pictures.h"

Bytes encode_blk(const IndexedPicture& picture);

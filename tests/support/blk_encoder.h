// BLK writing for the tests: the module encoder (blk/blk_encode.h) on a test picture.
#pragma once

#include "tests/support/pictures.h"

// The palette bytes are taken as 4-bit levels (their low 4 bits are dropped).
Bytes encode_blk(const IndexedPicture& picture);

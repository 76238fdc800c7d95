#pragma once

#include <cstddef>
#include <cstdint>

#include "front/decode_error.h"
#include "blk/blk_format.h"
#include "front/picture.h"

namespace blk {

// Reads a BLK file into a freshly allocated picture. 0 on success; -1 when the file cannot be
// opened or a read fails. A short file is no failure: what it lacks stays zero.
int16_t load_picture(Picture& picture, const char* path);

// The same from `size` bytes at `data`, which it never reads outside of. Never fails.
DecodeResult decode_memory(Picture& picture, const uint8_t* data, std::size_t size);



}  // namespace blk

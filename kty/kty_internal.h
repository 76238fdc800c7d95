// The decoder entry with the source of the stream buffer made explicit, so that the tests can
// refuse the buffer and see the out-of-memory path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "front/picture.h"

namespace kty {

using BufferSource = void* (*)(std::size_t bytes);

int16_t load_picture_using(Picture& picture, const char* path, BufferSource obtain_buffer);

}  // namespace kty

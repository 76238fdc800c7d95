// The decoder entry with the source of the stream buffer made explicit, so that the tests can
// refuse the buffer and see the out-of-memory path, and the size of a batch.
#pragma once

#include <cstddef>
#include <cstdint>

#include "front/picture.h"

namespace kty {

// Records that cost more than painting them at once wait in a batch of at most this many
// records and groups; the tests make files that fill it.
constexpr std::size_t kBatchRecords = 65536;
constexpr std::size_t kBatchGroups = kBatchRecords / 4;

using BufferSource = void* (*)(std::size_t bytes);

int16_t load_picture_using(Picture& picture, const char* path, BufferSource obtain_buffer);

}  // namespace kty

// Fuzz target for the BLK decoder's memory entry: any bytes are a picture, and nothing past
// the four planes of 32000 bytes may be written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "blk/blk.h"
#include "tests/support/pictures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PictureBox box;
  if (!blk::decode_memory(box.picture, data, size).ok()) std::abort();
  for (const uint8_t* plane : box.picture.planes)
    for (std::size_t i = blk::kPlaneDataBytes; i < kPlaneBytes; ++i)
      if (plane[i] != 0) std::abort();
  for (const auto& entry : box.picture.palette)
    for (const uint8_t level : entry)
      if ((level & 0x0F) != 0) std::abort();  // a 4-bit level, stored in the high half
  return 0;
}

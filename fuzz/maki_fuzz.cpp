// Fuzz target of the MAKI decoder: any bytes for maki::decode_memory. A failure is one of the
// decoder's messages; anything else (a crash, a sanitizer report, a write past row 399) is a
// finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "maki/maki.h"
#include "tests/support/pictures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PictureBox box;
  const DecodeResult result = maki::decode_memory(box.picture, data, size);
  if (result.ok() && (box.picture.width != 640 || box.picture.height != 400)) std::abort();
  if (!result.ok() && result.message == nullptr) std::abort();
  // The planes below row 399 stay as picture_alloc left them.
  for (const uint8_t* plane : box.picture.planes)
    for (std::size_t i = 32000; i < kPlaneBytes; ++i)
      if (plane[i] != 0) std::abort();
  return 0;
}

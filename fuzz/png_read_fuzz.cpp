// Fuzz target for the PNG reader: any bytes give a picture or a reason, never a fault, and a
// picture's buffers have the sizes its header gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "png/png_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  png::ReadImage image;
  if (!png::decode(data, size, image).empty()) return 0;
  const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
  if (image.rgba.size() != 4 * pixels) std::abort();
  if (image.indexed && image.indices.size() != pixels) std::abort();
  for (uint8_t index : image.indices)
    if (index >= image.palette.size()) std::abort();
  return 0;
}

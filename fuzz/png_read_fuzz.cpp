// Fuzz target for the PNG reader: any bytes give a picture or a reason, never a fault, and a
// picture's buffers have the sizes its header gives.
//
// A mutated chunk almost never keeps its CRC, so the reader would stop at the CRC check
// every time; for inputs of odd length every chunk's CRC is first made right, which takes
// the fuzzing past it into the header checks, the inflating and the unfiltering.
#include <libdeflate.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "png/png_read.h"

namespace {

void fix_crcs(std::vector<uint8_t>& file) {
  std::size_t pos = 8;
  while (file.size() >= 12 && pos <= file.size() - 12) {
    const std::size_t length = std::size_t{file[pos]} << 24 | std::size_t{file[pos + 1]} << 16 |
                               std::size_t{file[pos + 2]} << 8 | file[pos + 3];
    if (length > file.size() - pos - 12) return;
    const uint32_t crc = libdeflate_crc32(0, file.data() + pos + 4, 4 + length);
    for (int k = 0; k < 4; ++k)
      file[pos + 8 + length + k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
    pos += 12 + length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  if (size % 2) fix_crcs(file);
  png::ReadImage image;
  if (!png::decode(file.data(), file.size(), image).empty()) return 0;
  const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
  if (image.rgba.size() != 4 * pixels) std::abort();
  if (image.indexed && image.indices.size() != pixels) std::abort();
  for (uint8_t index : image.indices)
    if (index >= image.palette.size()) std::abort();
  return 0;
}

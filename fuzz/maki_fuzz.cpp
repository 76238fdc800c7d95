// Fuzz target of the MAKI decoder: any bytes as a file for maki::load_picture. A failure is a
// DecodeError; anything else (a crash, a sanitizer report, a write past row 399) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "front/decode_error.h"
#include "fuzz/fuzz_input.h"
#include "maki/maki.h"
#include "tests/support/pictures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInputFile input(data, size);
  if (!input.ok()) return 0;
  PictureBox box;
  try {
    maki::load_picture(box.picture, input.path());
    if (box.picture.width != 640 || box.picture.height != 400) std::abort();
  } catch (const DecodeError&) {
  }
  // The planes below row 399 stay as picture_alloc left them.
  for (const uint8_t* plane : box.picture.planes)
    for (std::size_t i = 32000; i < kPlaneBytes; ++i)
      if (plane[i] != 0) std::abort();
  return 0;
}

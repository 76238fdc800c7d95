// Fuzz target for the KTY decoder: any byte stream is a picture, so every input must decode
// without a fault, whatever the groups, records and end of the file.
#include <cstddef>
#include <cstdint>

#include "front/decode_error.h"
#include "fuzz/fuzz_input.h"
#include "kty/kty.h"
#include "tests/support/pictures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInputFile input(data, size);
  if (!input.ok()) return 0;
  PictureBox box;
  try {
    kty::load_picture(box.picture, input.path());
  } catch (const DecodeError&) {
  }
  return 0;
}

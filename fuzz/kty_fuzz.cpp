// Fuzz target for the KTY decoder's memory entry: any byte stream up to the input bound is a
// picture, so every input must decode without a fault, whatever the groups, records and end
// of the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kty/kty.h"
#include "tests/support/pictures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PictureBox box;
  const DecodeResult result = kty::decode_memory(box.picture, data, size);
  if (!result.ok() && size <= kty::kMaxInputBytes) std::abort();
  if (result.ok() && box.picture.height != 200 && box.picture.height != 400) std::abort();
  return 0;
}

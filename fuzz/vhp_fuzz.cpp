// Feeds arbitrary bytes straight to the VHP decoder's memory entry. Every refusal is one of the
// decoder's messages; anything else (a crash, a sanitizer report, a hang) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/support/pictures.h"
#include "vhp/vhp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PictureBox box;
  const DecodeResult result = vhp::decode_memory(box.picture, data, size);
  if (!result.ok() && result.message == nullptr) std::abort();  // every failure has its text
  return 0;
}

// Feeds arbitrary bytes to the VHP decoder as a file. Every refusal is a DecodeError; anything
// else (a crash, a sanitizer report, a hang) is a finding.
#include <cstddef>
#include <cstdint>

#include "front/decode_error.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/pictures.h"
#include "vhp/vhp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInputFile input(data, size);
  if (!input.ok()) return 0;
  PictureBox box;
  try {
    vhp::load_picture(box.picture, input.path());
  } catch (const DecodeError&) {
  }
  return 0;
}

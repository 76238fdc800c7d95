// Random pictures through the VHP encoder: the decoder must give each back exactly.
#include <cstdlib>

#include "fuzz/fuzz_picture.h"
#include "vhp/vhp.h"
#include "vhp/vhp_encode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const IndexedPicture picture = fuzz_picture(data, size, {true, 16, true, false});
  std::vector<uint8_t> file;
  if (!vhp::encode(fuzz_source(picture), file).empty()) std::abort();
  PictureBox box;
  if (!vhp::decode_memory(box.picture, file.data(), file.size()).ok()) std::abort();
  fuzz_expect_same(box.picture, picture, true);
  return 0;
}

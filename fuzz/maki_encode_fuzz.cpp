// Random pictures through the MAKI encoder: the decoder must give each back exactly.
#include <cstdlib>

#include "fuzz/fuzz_picture.h"
#include "maki/maki.h"
#include "maki/maki_encode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const IndexedPicture picture = fuzz_picture(data, size, {false, 16, false, false});
  std::vector<uint8_t> file;
  if (!maki::encode(fuzz_source(picture), file).empty()) std::abort();
  PictureBox box;
  if (!maki::decode_memory(box.picture, file.data(), file.size()).ok()) std::abort();
  fuzz_expect_same(box.picture, picture);
  return 0;
}

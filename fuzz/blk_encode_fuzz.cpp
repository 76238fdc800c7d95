// Random pictures through the BLK encoder: the reader must give each back exactly.
#include <cstdlib>

#include "blk/blk.h"
#include "blk/blk_encode.h"
#include "fuzz/fuzz_picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const IndexedPicture picture = fuzz_picture(data, size, {false, 16, true, false});
  std::vector<uint8_t> file;
  if (!blk::encode(fuzz_source(picture), file).empty()) std::abort();
  PictureBox box;
  if (!blk::decode_memory(box.picture, file.data(), file.size()).ok()) std::abort();
  fuzz_expect_same(box.picture, picture);
  return 0;
}

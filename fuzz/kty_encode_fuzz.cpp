// Random pictures through the KTY encoder: the decoder must give each back exactly.
#include <cstdlib>

#include "fuzz/fuzz_picture.h"
#include "kty/kty.h"
#include "kty/kty_encode.h"
#include "tests/support/kty_encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const IndexedPicture picture = fuzz_picture(data, size, {true, 8, false, true, kty_palette()});
  std::vector<uint8_t> file;
  if (!kty::encode(fuzz_source(picture), file).empty()) std::abort();
  PictureBox box;
  if (!kty::decode_memory(box.picture, file.data(), file.size()).ok()) std::abort();
  fuzz_expect_same(box.picture, picture);
  return 0;
}

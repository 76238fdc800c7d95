// Writes the bundled example pictures into the folder named on the command line. The
// examples are the test card as the project's encoders write it.
#include <cstdio>
#include <string>

#include "blk/blk_encode.h"
#include "kty/kty_encode.h"
#include "maki/maki_encode.h"
#include "tests/support/kty_encoder.h"
#include "tests/support/pictures.h"
#include "vhp/vhp_encode.h"

namespace {

bool write_example(const std::string& path, const std::string& problem, const Bytes& file) {
  if (!problem.empty()) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), problem.c_str());
    return false;
  }
  write_file(path, file);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_examples DIR\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  const IndexedPicture card = test_card(400, 16);
  const IndexedPicture card8 = test_card(200, 8);
  const SourcePicture source{card.width, card.height, card.pixels.data(), card.palette};
  const SourcePicture source8{card8.width, card8.height, card8.pixels.data(), kty_palette()};
  bool ok = true;
  Bytes file;
  ok &= write_example(dir + "/testcard.blk", blk::encode(source, file), file);
  ok &= write_example(dir + "/testcard.mki", maki::encode(source, file), file);
  ok &= write_example(dir + "/testcard.kty", kty::encode(source8, file), file);
  ok &= write_example(dir + "/testcard.vhp", vhp::encode(source, file), file);
  return ok ? 0 : 1;
}

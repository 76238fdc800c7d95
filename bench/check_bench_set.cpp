// Decodes every picture of the benchmark set with its decoder and checks that it gives the
// pixels the encoder meant, so that the set stays a set of valid pictures as the encoders
// change. Run by the tests; exits 1 naming the pictures that fail.
#include <cstdio>
#include <map>
#include <string>

#include "bench/bench_set.h"
#include "blk/blk.h"
#include "kty/kty.h"
#include "maki/maki.h"
#include "vhp/vhp.h"

int main() {
  const std::map<std::string, LoadPicture> decoders = {{"rondix", vhp::load_picture},
                                                       {"tesmar", maki::load_picture},
                                                       {"gavrel", kty::load_picture},
                                                       {"murket", blk::load_picture}};
  const TempDir dir;
  int failed = 0;
  for (const BenchPicture& picture : bench_set()) {
    const std::string path = dir / picture.name;
    write_file(path, picture.file);
    if (!decodes_as_expected(picture, path.c_str(), decoders.at(picture.program))) {
      std::printf("%s does not decode to the encoded picture\n", picture.name.c_str());
      ++failed;
    }
  }
  return failed == 0 ? 0 : 1;
}

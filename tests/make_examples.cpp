// Writes the bundled example pictures into the folder named on the command line. The
// examples are made here, by the project's own encoders, from the test card.
#include <cstdio>
#include <string>

#include "tests/support/blk_encoder.h"
#include "tests/support/kty_encoder.h"
#include "tests/support/maki_encoder.h"
#include "tests/support/pictures.h"
#include "tests/support/vhp_encoder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_examples DIR\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  write_file(dir + "/testcard.blk", encode_blk(test_card(400, 16)));
  write_file(dir + "/testcard.mki", maki_file(maki_encode(test_card(400, 16), 'A')));
  write_file(dir + "/testcard.kty", encode_kty(test_card(200, 8)));
  write_file(dir + "/testcard.vhp", vhp_test::encode_vhp(test_card(400, 16)).file);
  return 0;
}

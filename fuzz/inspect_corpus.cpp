// Writes the seed corpus of planar_inspect into the folder named on the command line: each
// file is one byte that says how the rest is read (as a format, 1 to 4, or told from a name,
// 5 to 9 for .vhp .mki .kty .blk .png), then the file: pictures of the test encoders, the same
// cut short or with bytes after them, and other kinds' files under a picture's name.
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/blk_encoder.h"
#include "tests/support/kty_encoder.h"
#include "tests/support/maki_encoder.h"
#include "tests/support/pictures.h"
#include "tests/support/vhp_encoder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: inspect_corpus DIR\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  std::filesystem::create_directories(dir);
  auto put = [&](const std::string& name, uint8_t choice, const Bytes& bytes) {
    Bytes file = {choice};
    file.insert(file.end(), bytes.begin(), bytes.end());
    write_file(dir + "/" + name, file);
  };

  IndexedPicture card = test_card();
  card.palette = level_palette();
  const Bytes vhp = vhp_test::encode_vhp(card).file;
  const Bytes maki = maki_file(maki_encode(test_card(), 'A'));
  const Bytes kty = encode_kty(test_card(200, 8));
  const Bytes blk = encode_blk(card);
  put("vhp", 1, vhp);
  put("maki", 2, maki);
  put("kty", 3, kty);
  put("blk", 4, blk);
  put("vhp_named", 5, vhp);
  put("maki_named_png", 9, maki);
  put("kty_cut", 7, Bytes(kty.begin(), kty.end() - 100));
  Bytes kty_long = kty;
  kty_long.insert(kty_long.end(), 50, 0);
  put("kty_long", 3, kty_long);
  put("blk_short", 8, Bytes(blk.begin(), blk.begin() + 1000));
  put("maki_cut", 2, Bytes(maki.begin(), maki.begin() + 500));
  put("maki_header_only", 6, Bytes(maki.begin(), maki.begin() + 40));
  const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  put("png_named_blk", 8, png);
  put("png_given_kty", 3, png);
  put("text_named_vhp", 5, Bytes(80, 'a'));
  put("empty_named_kty", 7, {});
  return 0;
}

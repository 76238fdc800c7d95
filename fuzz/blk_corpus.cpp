// Writes the BLK seed corpus into the folder named on the command line: whole files from the
// test encoder, files cut short inside the palette and inside a plane, and one with bytes
// after the planes.
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/blk_encoder.h"
#include "tests/support/pictures.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: blk_corpus DIR\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  std::filesystem::create_directories(dir);
  auto put = [&](const std::string& name, const Bytes& bytes) {
    write_file(dir + "/" + name, bytes);
  };

  IndexedPicture card = test_card();
  card.palette = level_palette();
  const Bytes whole = encode_blk(card);
  put("card", whole);
  put("random", encode_blk(random_picture(3)));
  put("empty", {});
  put("palette_only_part", Bytes(whole.begin(), whole.begin() + 20));
  put("cut_in_plane_2", Bytes(whole.begin(), whole.begin() + 48 + 2 * 32000 + 777));
  Bytes longer = whole;
  longer.insert(longer.end(), 300, 0xAA);
  put("bytes_after_planes", longer);
  return 0;
}

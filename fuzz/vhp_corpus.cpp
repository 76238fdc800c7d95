// Writes the VHP seed corpus: pictures made by the test encoder for every header combination
// and a few shapes that lean on regions, two-row records or raw nibbles.
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/pictures.h"
#include "tests/support/vhp_encoder.h"

namespace {

IndexedPicture flat_blocks(int height, int colours) {
  IndexedPicture picture(640, height);
  picture.palette = level_palette();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < 640; ++x)
      picture.at(x, y) = static_cast<uint8_t>(((x / 96) + (y / 50) * 3) % colours);
  return picture;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: vhp_corpus DIR\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  std::filesystem::create_directories(dir);
  int n = 0;
  auto put = [&](const vhp_test::VhpEncoding& encoding) {
    write_file(dir + "/seed_" + std::to_string(n++) + ".vhp", encoding.file);
  };
  for (int header = 0; header < 8; ++header) {
    const int height = (header & vhp_test::kFullHeight) ? 400 : 200;
    const int colours = (header & vhp_test::kFourPlanes) ? 16 : 8;
    vhp_test::VhpOptions options;
    options.header = static_cast<uint8_t>(header);
    put(vhp_test::encode_vhp(flat_blocks(height, colours), options));
    options.index_width = 3;
    put(vhp_test::encode_vhp(test_card(height, colours), options));
  }
  vhp_test::VhpOptions no_regions;
  no_regions.regions = false;
  no_regions.header = 0;
  put(vhp_test::encode_vhp(random_picture(3, 200, 8), no_regions));
  return 0;
}

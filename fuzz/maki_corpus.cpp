// Writes the seed corpus of the MAKI fuzz target into the folder argv[1]: files of both
// variants made by the test encoder, and a few cut short or with streams that run out.
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "tests/support/maki_encoder.h"
#include "tests/support/pictures.h"

namespace {

// Mostly colour 0 with scattered dots and a block: small streams, many clear flag-A bits.
IndexedPicture sparse_picture(uint32_t seed) {
  IndexedPicture picture;
  std::mt19937 random(seed);
  for (int i = 0; i < 300; ++i)
    picture.at(static_cast<int>(random() % 640), static_cast<int>(random() % 400)) =
        static_cast<uint8_t>(random() % 16);
  for (int y = 190; y < 210; ++y)
    for (int x = 300; x < 340; ++x) picture.at(x, y) = static_cast<uint8_t>((x + y) % 16);
  picture.palette = level_palette();
  return picture;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: maki_corpus DIR\n", stderr);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  const auto put = [&dir](const std::string& name, const Bytes& bytes) {
    write_file((dir / name).string(), bytes);
  };

  for (const char variant : {'A', 'B'}) {
    const std::string v(1, variant);
    put("card_" + v, maki_file(maki_encode(test_card(400, 16), variant)));
    put("two_colours_" + v, maki_file(maki_encode(random_picture(3, 400, 2), variant)));
    const MakiParts sparse = maki_encode(sparse_picture(variant), variant);
    put("sparse_" + v, maki_file(sparse));
    put("blank_" + v, maki_file(maki_blank(variant, level_palette())));

    MakiParts short_flag_b = sparse;
    short_flag_b.flag_b.pop_back();
    put("sparse_flag_b_short_" + v, maki_file(short_flag_b));
    MakiParts short_pixels = sparse;
    short_pixels.pixel_a.pop_back();
    put("sparse_pixel_a_short_" + v, maki_file(short_pixels));
    Bytes cut = maki_file(sparse);
    cut.resize(cut.size() - 40);
    put("sparse_cut_" + v, cut);
  }
  put("noise_B", maki_file(maki_encode(random_picture(4), 'B')));
  return 0;
}

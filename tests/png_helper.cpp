// The PNG writer and reader as a small program, for the checks by other tools
// (check_png.sh):
//   png_helper write DIR      writes NAME.png with NAME.rgb (the expected pixels, 3 bytes
//                             each) for every picture below, and NAME.blk for the 640 x 400
//                             ones, so the same picture can be made into a BMP by murket
//   png_helper read IN OUT    decodes IN into OUT, 4 bytes a pixel (3, without alpha, when
//                             OUT ends in .rgb), and prints
//                             "WIDTH HEIGHT COLOUR_TYPE DEPTH INTERLACED PHYS_X PHYS_Y"
#include <cstdio>
#include <filesystem>
#include <string>

#include "png/png_read.h"
#include "png/png_write.h"
#include "tests/support/blk_encoder.h"
#include "tests/support/pictures.h"

namespace {

Bytes rgb_of(const IndexedPicture& p) {
  Bytes rgb;
  for (uint8_t index : p.pixels)
    rgb.insert(rgb.end(), p.palette[index].begin(), p.palette[index].end());
  return rgb;
}

int write_all(const std::string& dir) {
  std::filesystem::create_directories(dir);
  auto put_indexed = [&](const std::string& name, const IndexedPicture& p, int phys_x, int phys_y) {
    Bytes png;
    if (!png::encode_indexed({p.width, p.height, p.pixels.data(), p.palette, phys_x, phys_y}, png))
      return false;
    write_file(dir + "/" + name + ".png", png);
    write_file(dir + "/" + name + ".rgb", rgb_of(p));
    if (p.width == 640 && p.height == 400) write_file(dir + "/" + name + ".blk", encode_blk(p));
    return true;
  };
  IndexedPicture odd(33, 7);
  odd.palette = level_palette();
  for (std::size_t i = 0; i < odd.pixels.size(); ++i) odd.pixels[i] = (i * 5 + i / 33) % 16;

  // Both palettes are of 4-bit levels (multiples of 16), as a BLK file holds them, so
  // murket's BMP of NAME.blk is the same picture as NAME.png.
  const IndexedPicture card = test_card(400), random = random_picture(11);
  const bool ok = put_indexed("card", card, 0, 0) && put_indexed("random", random, 0, 0) &&
                  put_indexed("card200", test_card(200), 2, 1) &&
                  put_indexed("card200_8", test_card(200, 8), 2, 1) &&
                  put_indexed("odd", odd, 0, 0);
  if (!ok) return 1;

  Bytes rgb = rgb_of(test_card(400));
  for (std::size_t i = 0; i < rgb.size(); ++i)
    rgb[i] = static_cast<uint8_t>(rgb[i] + i / 3 % 640 / 4);
  Bytes png;
  if (!png::encode_rgb({640, 400, rgb.data()}, png)) return 1;
  write_file(dir + "/rgb.png", png);
  write_file(dir + "/rgb.rgb", rgb);
  return 0;
}

int read_one(const std::string& in, const std::string& out) {
  const Bytes file = read_file(in);
  png::ReadImage image;
  const std::string reason = png::decode(file.data(), file.size(), image);
  if (!reason.empty()) {
    std::fprintf(stderr, "%s: %s\n", in.c_str(), reason.c_str());
    return 1;
  }
  if (out.ends_with(".rgb")) {
    Bytes rgb;
    for (std::size_t i = 0; i < image.rgba.size(); i += 4)
      rgb.insert(rgb.end(), image.rgba.begin() + i, image.rgba.begin() + i + 3);
    write_file(out, rgb);
  } else {
    write_file(out, image.rgba);
  }
  std::printf("%d %d %d %d %d %d %d\n", image.width, image.height, image.colour_type,
              image.bit_depth, image.interlaced ? 1 : 0, image.phys_x, image.phys_y);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "write" && argc == 3) return write_all(argv[2]);
  if (command == "read" && argc == 4) return read_one(argv[2], argv[3]);
  std::fputs("usage: png_helper write DIR | png_helper read IN.png OUT.rgba\n", stderr);
  return 2;
}

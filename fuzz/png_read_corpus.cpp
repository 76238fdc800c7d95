// Writes the PNG reader's seed corpus into the folder named on the command line: small files
// of every colour type and depth, interlaced or not, from the test writer, files of our own
// writer, and a few with damaged chunks.
#include <cstdio>
#include <filesystem>
#include <string>

#include "png/png_write.h"
#include "tests/support/pictures.h"
#include "tests/support/png_encoder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: png_read_corpus DIR\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  std::filesystem::create_directories(dir);
  auto put = [&](const std::string& name, const Bytes& bytes) {
    write_file(dir + "/" + name, bytes);
  };

  // The colour type and bit depth pairs PNG allows: 15 of them, each written plain and interlaced,
  // so 30 files.
  const std::vector<std::pair<int, std::vector<int>>> depths = {
      {0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
  for (const auto& [type, list] : depths) {
    for (int depth : list) {
      for (bool interlaced : {false, true}) {
        // With 11 pixels a row, depths below 8 end a row inside a byte: at depth 1 it takes 2
        // bytes, 5 bits unused.
        PngSamples s{.width = 11, .height = 9, .colour_type = type, .bit_depth = depth};
        s.interlaced = interlaced;
        const int channels = png_channels(type);
        for (int i = 0; i < s.width * s.height * channels; ++i)
          s.samples.push_back(static_cast<uint16_t>((i * 40503u >> 3) & ((1u << depth) - 1)));
        // A full palette of 1 << depth entries, so no masked sample can index past its end.
        if (type == 3)
          for (int i = 0; i < (1 << depth); ++i)
            s.palette.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(i * 3), 7});
        // tRNS holds one 16-bit value for grey and three for RGB; types 4 and 6 carry their own
        // alpha and may not have it.
        if (type == 0 || type == 2) s.trns = Bytes(type == 0 ? 2 : 6, 0);
        const std::string name = "type" + std::to_string(type) + "_depth" + std::to_string(depth) +
                                 (interlaced ? "_interlaced" : "");
        put(name, encode_png(s, {.filter = 5, .idat_size = 40, .extra = {}}));
      }
    }
  }

  const IndexedPicture card = test_card(200);
  Bytes ours;
  png::encode_indexed({64, 20, card.pixels.data(), card.palette, 2, 1}, ours);
  put("ours_indexed", ours);
  Bytes rgb(48 * 10 * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7);
  Bytes ours_rgb;
  png::encode_rgb({48, 10, rgb.data()}, ours_rgb);
  put("ours_rgb", ours_rgb);

  Bytes bad_crc = ours;
  // The signature and IHDR take 33 bytes, so byte 40 is the last letter of the second chunk's
  // type, which its CRC covers.
  bad_crc[40] ^= 1;
  put("bad_crc", bad_crc);
  put("truncated", Bytes(ours.begin(), ours.begin() + ours.size() / 2));
  put("signature_only", Bytes(ours.begin(), ours.begin() + 8));
  return 0;
}

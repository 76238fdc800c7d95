// Writes the seed corpus of the encoder fuzz targets: picture descriptions (fuzz_picture.h)
// of every shape and style, from a fixed seed.
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "tests/support/files.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: encode_corpus DIR\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  std::filesystem::create_directories(dir);
  std::mt19937 random(16);
  write_file(dir + "/empty", {});
  for (int n = 0; n < 24; ++n) {
    Bytes seed(49 + 6 * static_cast<std::size_t>(n % 12));
    for (auto& byte : seed) byte = static_cast<uint8_t>(random());
    seed[0] = static_cast<uint8_t>(n % 8);  // every shape, with and without a busy background
    write_file(dir + "/seed_" + std::to_string(n), seed);
  }
  return 0;
}

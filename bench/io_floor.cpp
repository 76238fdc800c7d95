// The floor of a conversion: a static program that only reads its input and writes as many
// bytes as the conversion would, through streams with buffers like the programs' own, and
// does nothing else. bench/compare.py times the conversions against it.
//
//     io_floor <inputfile> <outputfile> <bytes>
#include <array>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: io_floor <inputfile> <outputfile> <bytes>\n", stderr);
    return 2;
  }
  constexpr std::size_t kChunk = 8192;
  std::array<char, kChunk> chunk{};
  std::FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) return 1;
  while (std::fread(chunk.data(), 1, chunk.size(), in) == chunk.size()) {
  }
  std::fclose(in);
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) return 1;
  chunk.fill(0);
  for (long left = std::atol(argv[3]); left > 0; left -= static_cast<long>(kChunk))
    std::fwrite(chunk.data(), 1, left < static_cast<long>(kChunk) ? left : kChunk, out);
  return std::fclose(out) == 0 ? 0 : 1;
}

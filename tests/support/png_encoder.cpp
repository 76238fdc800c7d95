/*
 * Builds PNG files from raw samples and splits such files back into chunks. encode_png() writes
 * the signature, IHDR and the optional chunks, then gathers the filtered rows of the whole image,
 * or of the seven passes in turn, into one buffer. That buffer is wrapped as a single zlib stream
 * and only then cut into IDAT chunks, so a cut may fall anywhere, even inside a checksum. Each
 * chunk goes through png_chunk(), which adds the length and CRC.
 */
#include "tests/support/png_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kStoredBlockMax = 65535;

// Adam7: first column, first row, column step, row step of each of the seven passes.
struct Pass {
  int x0, y0, dx, dy;
};
constexpr std::array<Pass, 7> kAdam7 = {{{0, 0, 8, 8},
                                         {4, 0, 8, 8},
                                         {0, 4, 4, 8},
                                         {2, 0, 4, 4},
                                         {0, 2, 2, 4},
                                         {1, 0, 2, 2},
                                         {0, 1, 1, 2}}};

// Most significant byte first, the order of PNG integers and of the Adler-32 value that ends a
// zlib stream.
void put_u32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// CRC-32 as PNG defines it (polynomial 0xEDB88320, reflected), a bit at a time.
uint32_t crc32(const uint8_t* p, std::size_t n) {
  uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    // 0 - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // XORed in only when a 1 is shifted out.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return crc ^ 0xFFFFFFFF;
}

uint32_t adler32(const Bytes& data) {
  uint32_t a = 1, b = 0;
  for (uint8_t byte : data) {
    // Reducing at each byte keeps both sums below 65521, so neither overflows and each fits its 16
    // bits. Empty data gives 1.
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

// A zlib stream of stored blocks.
Bytes zlib_stored(const Bytes& data) {
  Bytes out = {0x78, 0x01};
  std::size_t pos = 0;
  // Runs once even for empty data, since the stream needs a final block. 70000 bytes give blocks
  // of 65535 and 4465.
  do {
    const std::size_t n = std::min(kStoredBlockMax, data.size() - pos);
    const bool last = pos + n == data.size();
    out.push_back(last ? 1 : 0);
    // The length and then its complement, low byte first; an inflater compares the two.
    out.push_back(static_cast<uint8_t>(n));
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(~n));
    out.push_back(static_cast<uint8_t>(~n >> 8));
    out.insert(out.end(), data.begin() + pos, data.begin() + pos + n);
    pos += n;
  } while (pos < data.size());
  put_u32(out, adler32(data));
  return out;
}

// Picks the neighbour closest to a + b - c, with ties going to a, then b. For a = 10, b = 20, c =
// 12 the estimate is 18, the distances are 8, 2 and 6, and b wins.
uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// The rows of one (sub)image, packed and filtered, appended to `out`.
void put_rows(const PngSamples& p, int x0, int y0, int dx, int dy, int& row_number,
              const PngOptions& options, Bytes& out) {
  const int channels = png_channels(p.colour_type);
  const int bits = channels * p.bit_depth;
  // Filters work on bytes, not pixels: below 8 bits a pixel the left neighbour is simply the
  // previous byte.
  const int bpp = std::max(1, bits / 8);
  // Rounds up, as a started step still holds a pixel. With x0 = 4 and dx = 8, width 5 gives 1
  // column and width 3 gives 0; an empty pass must add no bytes, not even filter types.
  const int columns = (p.width - x0 + dx - 1) / dx;
  const int rows = (p.height - y0 + dy - 1) / dy;
  if (columns <= 0 || rows <= 0) return;
  const std::size_t row_bytes = (static_cast<std::size_t>(columns) * bits + 7) / 8;
  // The row above the first one counts as zeros, and this starts afresh for each pass.
  Bytes prior(row_bytes, 0), row(row_bytes);
  for (int r = 0; r < rows; ++r) {
    std::fill(row.begin(), row.end(), 0);
    std::size_t bit = 0;
    for (int c = 0; c < columns; ++c) {
      const std::size_t pixel =
          static_cast<std::size_t>(y0 + r * dy) * p.width + static_cast<std::size_t>(x0 + c * dx);
      for (int k = 0; k < channels; ++k) {
        const uint16_t s = p.samples.at(pixel * channels + k);
        if (p.bit_depth == 16) {
          row[bit / 8] = static_cast<uint8_t>(s >> 8);
          row[bit / 8 + 1] = static_cast<uint8_t>(s);
        } else {
          // Packs from the top bit down: at depth 2 the second sample is shifted left by 4. A
          // sample of 2^bit_depth or more would spill into its neighbour, and the OR relies on the
          // row being cleared.
          row[bit / 8] |= static_cast<uint8_t>(s << (8 - p.bit_depth - bit % 8));
        }
        bit += p.bit_depth;
      }
    }
    // The caller owns row_number, so the cycle runs on from one pass to the next and small passes
    // do not all start at type 0.
    const int type = options.filter == 5 ? row_number % 5 : options.filter;
    ++row_number;
    out.push_back(static_cast<uint8_t>(type));
    for (std::size_t i = 0; i < row_bytes; ++i) {
      const int a = i >= static_cast<std::size_t>(bpp) ? row[i - bpp] : 0;
      const int b = prior[i];
      const int c = i >= static_cast<std::size_t>(bpp) ? prior[i - bpp] : 0;
      // Predicts from the unfiltered bytes in row and prior, which is what a reader has rebuilt by
      // then. The average is taken in int, so a + b keeps its ninth bit.
      const int predictor = type == 0   ? 0
                            : type == 1 ? a
                            : type == 2 ? b
                            : type == 3 ? (a + b) / 2
                                        : paeth(a, b, c);
      out.push_back(static_cast<uint8_t>(row[i] - predictor));
    }
    prior = row;
  }
}

}  // namespace

int png_channels(int colour_type) {
  switch (colour_type) {
    case 0:
    case 3:
      return 1;
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
  }
  throw std::invalid_argument("colour type");
}

// The 12 extra bytes are length, type and CRC. The CRC covers type and data but not the length.
// The type needs at least four characters, of which the first four are used.
Bytes png_chunk(const std::string& type, const Bytes& data) {
  Bytes out(12 + data.size());
  auto put = [&](std::size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) out[at + k] = static_cast<uint8_t>(v >> (24 - 8 * k));
  };
  put(0, static_cast<uint32_t>(data.size()));
  std::copy(type.begin(), type.begin() + 4, out.begin() + 4);
  std::copy(data.begin(), data.end(), out.begin() + 8);
  put(8 + data.size(), crc32(out.data() + 4, 4 + data.size()));
  return out;
}

Bytes encode_png(const PngSamples& p, const PngOptions& options) {
  Bytes file(std::begin(kSignature), std::end(kSignature));
  auto add = [&](const std::string& type, const Bytes& data) {
    const Bytes chunk = png_chunk(type, data);
    file.insert(file.end(), chunk.begin(), chunk.end());
  };
  Bytes ihdr;
  put_u32(ihdr, static_cast<uint32_t>(p.width));
  put_u32(ihdr, static_cast<uint32_t>(p.height));
  ihdr.insert(ihdr.end(), {static_cast<uint8_t>(p.bit_depth), static_cast<uint8_t>(p.colour_type),
                           0, 0, static_cast<uint8_t>(p.interlaced ? 1 : 0)});
  add("IHDR", ihdr);
  if (!p.palette.empty()) {
    Bytes plte;
    for (const auto& e : p.palette) plte.insert(plte.end(), e.begin(), e.end());
    add("PLTE", plte);
  }
  if (!p.trns.empty()) add("tRNS", p.trns);
  for (const auto& chunk : options.extra) add(chunk.type, chunk.data);

  Bytes filtered;
  int row_number = 0;
  if (p.interlaced) {
    for (const Pass& pass : kAdam7)
      put_rows(p, pass.x0, pass.y0, pass.dx, pass.dy, row_number, options, filtered);
  } else {
    put_rows(p, 0, 0, 1, 1, row_number, options, filtered);
  }
  const Bytes stream = zlib_stored(filtered);
  // A size of 0 means one chunk. The stream is never empty, so at least one IDAT is written.
  const std::size_t step = options.idat_size ? options.idat_size : stream.size();
  for (std::size_t pos = 0; pos < stream.size(); pos += step) {
    const std::size_t n = std::min(step, stream.size() - pos);
    add("IDAT", Bytes(stream.begin() + pos, stream.begin() + pos + n));
  }
  add("IEND", {});
  return file;
}

std::vector<PngChunk> png_chunks(const Bytes& file) {
  std::vector<PngChunk> chunks;
  std::size_t pos = sizeof kSignature;
  while (pos + 12 <= file.size()) {
    const uint32_t length = uint32_t{file[pos]} << 24 | uint32_t{file[pos + 1]} << 16 |
                            uint32_t{file[pos + 2]} << 8 | file[pos + 3];
    // Compared by subtraction, which cannot wrap because the loop condition has ensured 12 bytes
    // remain. A huge length thus ends the walk instead of moving pos out of range.
    if (length > file.size() - pos - 12) break;
    chunks.push_back({std::string(file.begin() + pos + 4, file.begin() + pos + 8),
                      Bytes(file.begin() + pos + 8, file.begin() + pos + 8 + length)});
    pos += 12 + length;
  }
  return chunks;
}

// PNG writer. A file is the 8-byte signature and a list of chunks; every number is big-endian:
//
//   chunk:  length (4)  type (4 ASCII letters)  data (length bytes)  CRC-32 of type + data (4)
//
//   IHDR  13 bytes  width (4), height (4), bit depth (1), colour type (1: 3 indexed, 2 RGB),
//                   compression 0, filter method 0, interlace 0 (none)
//   PLTE  3 bytes an entry: red, green, blue (16 entries, indexed pictures only)
//   pHYs   9 bytes  pixels per unit across (4), down (4), unit (1: 0 unknown, 1 metre)
//   IDAT  the zlib stream of the filtered rows (one chunk: the picture is small)
//   IEND  empty
//
// A filtered row is one filter-type byte, then the row's bytes, each replaced by its
// difference from a predictor: none (0), the byte one pixel to the left (sub), the byte above
// (up), their average, or the Paeth predictor of left, above and upper-left. At 4 bits a pixel
// two pixels share a byte, the left one in the high half; "one pixel to the left" is then the
// byte before, as it is for any depth below 8.
#include "png/png_write.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace png {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kChunkOverhead = 12;  // length, type, CRC
constexpr std::size_t kIhdrLength = 13;
constexpr std::size_t kPhysLength = 9;
constexpr uint8_t kColourTypeRgb = 2;
constexpr uint8_t kColourTypeIndexed = 3;
constexpr uint8_t kIndexedDepth = 4;
constexpr uint8_t kRgbDepth = 8;
constexpr uint8_t kPhysUnitUnknown = 0;
constexpr int kMinLevel = 0;
constexpr int kMaxLevel = 12;

enum FilterType : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

using Compressor = std::unique_ptr<libdeflate_compressor, CompressorFree>;

void put_u32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Writes filter byte `type` and the row filtered by it into `dst` (1 + n bytes). `prior` is
// the unfiltered row above, all zeros for the first.
void filter_row(FilterType type, const uint8_t* row, const uint8_t* prior, std::size_t n, int bpp,
                uint8_t* dst) {
  dst[0] = type;
  uint8_t* d = dst + 1;
  const std::size_t left = static_cast<std::size_t>(bpp);
  switch (type) {
    case kNone:
      std::memcpy(d, row, n);
      break;
    case kSub:
      for (std::size_t i = 0; i < n; ++i) d[i] = row[i] - (i >= left ? row[i - left] : 0);
      break;
    case kUp:
      for (std::size_t i = 0; i < n; ++i) d[i] = row[i] - prior[i];
      break;
    case kAverage:
      for (std::size_t i = 0; i < n; ++i)
        d[i] = row[i] - ((i >= left ? row[i - left] : 0) + prior[i]) / 2;
      break;
    case kPaeth:
      for (std::size_t i = 0; i < n; ++i) {
        const uint8_t a = i >= left ? row[i - left] : 0, c = i >= left ? prior[i - left] : 0;
        d[i] = row[i] - paeth(a, prior[i], c);
      }
      break;
  }
}

// The usual heuristic for choosing a filter per row: the bytes read as signed numbers, the
// smallest sum of their magnitudes.
uint64_t row_cost(const uint8_t* d, std::size_t n) {
  uint64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<uint64_t>(std::abs(int8_t(d[i])));
  return sum;
}

// Filters `height` rows of `n` bytes laid out one after another at `raw` into `dst`, each as its
// filter byte and the filtered row (1 + n bytes).
void filter_rows(RowFilter filter, const uint8_t* raw, std::size_t n, std::size_t height, int bpp,
                 uint8_t* dst) {
  const std::vector<uint8_t> zeros(n, 0);
  std::array<std::vector<uint8_t>, 5> trial{};  // one candidate row per filter type
  if (filter == RowFilter::adaptive)
    for (auto& t : trial) t.resize(n + 1);
  for (std::size_t y = 0; y < height; ++y, dst += n + 1) {
    const uint8_t* row = raw + y * n;
    const uint8_t* prior = y == 0 ? zeros.data() : row - n;
    switch (filter) {
      case RowFilter::none:
        filter_row(kNone, row, prior, n, bpp, dst);
        break;
      case RowFilter::sub:
        filter_row(kSub, row, prior, n, bpp, dst);
        break;
      case RowFilter::up:
        filter_row(kUp, row, prior, n, bpp, dst);
        break;
      case RowFilter::repeats:
        filter_row(y > 0 && std::memcmp(row, prior, n) == 0 ? kUp : kNone, row, prior, n, bpp, dst);
        break;
      case RowFilter::paeth:
        filter_row(kPaeth, row, prior, n, bpp, dst);
        break;
      case RowFilter::adaptive: {
        std::size_t best = 0;
        uint64_t best_cost = UINT64_MAX;
        for (std::size_t t = 0; t < trial.size(); ++t) {
          filter_row(static_cast<FilterType>(t), row, prior, n, bpp, trial[t].data());
          const uint64_t cost = row_cost(trial[t].data() + 1, n);
          if (cost < best_cost) best = t, best_cost = cost;
        }
        std::memcpy(dst, trial[best].data(), n + 1);
        break;
      }
    }
  }
}

// Filters rows laid out as the compressor takes them (row y's n bytes at first + y * (n + 1) + 1,
// its filter byte before them) where they lie. None and repeats need nothing but the filter
// bytes and the zeros of a repeated row; going up from the last row, the row above a row is
// still unfiltered when the two are compared. The other filters work from a copy.
void filter_in_place(RowFilter filter, uint8_t* first, std::size_t n, std::size_t height) {
  const std::size_t stride = n + 1;
  if (filter == RowFilter::none || filter == RowFilter::repeats) {
    for (std::size_t y = height; y-- > 0;) {
      uint8_t* line = first + y * stride;
      if (filter == RowFilter::repeats && y > 0 &&
          std::memcmp(line + 1, line + 1 - stride, n) == 0) {
        line[0] = kUp;
        std::memset(line + 1, 0, n);
      } else {
        line[0] = kNone;
      }
    }
    return;
  }
  std::vector<uint8_t> raw(n * height);
  for (std::size_t y = 0; y < height; ++y) std::memcpy(&raw[y * n], first + y * stride + 1, n);
  filter_rows(filter, raw.data(), n, height, 1, first);
}

// Appends one chunk whose data is already in place at out[start + 8 ...] (length `length`):
// fills in its length and type, and appends the CRC.
void close_chunk(std::vector<uint8_t>& out, std::size_t start, const char (&type)[5],
                 std::size_t length) {
  put_u32(out.data() + start, static_cast<uint32_t>(length));
  std::memcpy(out.data() + start + 4, type, 4);
  const uint32_t crc = libdeflate_crc32(0, out.data() + start + 4, 4 + length);
  out.resize(start + 8 + length + 4);
  put_u32(out.data() + start + 8 + length, crc);
}

void put_chunk(std::vector<uint8_t>& out, const char (&type)[5], const uint8_t* data,
               std::size_t length) {
  const std::size_t start = out.size();
  out.resize(start + kChunkOverhead + length);
  if (length > 0) std::memcpy(out.data() + start + 8, data, length);
  close_chunk(out, start, type, length);
}

// The signature and IHDR: every file starts so.
void put_start(std::vector<uint8_t>& out, int width, int height, uint8_t depth,
               uint8_t colour_type) {
  out.insert(out.end(), std::begin(kSignature), std::end(kSignature));
  std::array<uint8_t, kIhdrLength> ihdr{};
  put_u32(&ihdr[0], static_cast<uint32_t>(width));
  put_u32(&ihdr[4], static_cast<uint32_t>(height));
  ihdr[8] = depth;
  ihdr[9] = colour_type;  // compression, filter method and interlace stay 0
  put_chunk(out, "IHDR", ihdr.data(), ihdr.size());
}

// PLTE of the 16 entries, then pHYs when both of its numbers are set.
void put_palette_and_phys(std::vector<uint8_t>& out, const IndexedHeader& image) {
  std::array<uint8_t, 16 * 3> plte{};
  for (std::size_t i = 0; i < image.palette.size(); ++i)
    std::copy(image.palette[i].begin(), image.palette[i].end(), plte.begin() + 3 * i);
  put_chunk(out, "PLTE", plte.data(), plte.size());
  if (image.phys_x > 0 && image.phys_y > 0) {
    std::array<uint8_t, kPhysLength> phys{};
    put_u32(&phys[0], static_cast<uint32_t>(image.phys_x));
    put_u32(&phys[4], static_cast<uint32_t>(image.phys_y));
    phys[8] = kPhysUnitUnknown;
    put_chunk(out, "pHYs", phys.data(), phys.size());
  }
}

// A compressor for `level`, kept while the level stays.
bool obtain_compressor(Compressor& compressor, int& compressor_level, int level) {
  level = std::clamp(level, kMinLevel, kMaxLevel);
  if (!compressor || compressor_level != level) {
    compressor.reset(libdeflate_alloc_compressor(level));
    compressor_level = compressor ? level : -1;
  }
  return compressor != nullptr;
}

// Compresses the filtered rows into `deflated` (grown to the compressor's bound when short;
// never cleared, so only the pages the compressed data takes are touched) and appends them as
// the IDAT chunk, then IEND, which closes every file.
bool put_idat_and_end(std::vector<uint8_t>& out, libdeflate_compressor* compressor,
                      const uint8_t* filtered, std::size_t size,
                      std::unique_ptr<uint8_t[]>& deflated, std::size_t& capacity) {
  const std::size_t bound = libdeflate_zlib_compress_bound(compressor, size);
  if (capacity < bound) {
    deflated.reset();
    capacity = 0;
    deflated = std::make_unique_for_overwrite<uint8_t[]>(bound);
    capacity = bound;
  }
  const std::size_t length =
      libdeflate_zlib_compress(compressor, filtered, size, deflated.get(), capacity);
  if (length == 0) return false;  // cannot happen within the bound
  const std::size_t start = out.size();
  out.reserve(start + kChunkOverhead + length + kChunkOverhead);  // IDAT and IEND
  out.resize(start + 8);
  out.insert(out.end(), deflated.get(), deflated.get() + length);
  close_chunk(out, start, "IDAT", length);
  put_chunk(out, "IEND", nullptr, 0);
  return true;
}

}  // namespace

void CompressorFree::operator()(libdeflate_compressor* compressor) const {
  libdeflate_free_compressor(compressor);
}

IndexedRows start_indexed(IndexedWriter& writer, int width, int height) {
  writer.width = writer.height = 0;
  if (width <= 0 || height <= 0) return {};
  const std::size_t stride = (static_cast<std::size_t>(width) + 1) / 2 + 1;
  try {
    writer.rows.resize(stride * static_cast<std::size_t>(height));
  } catch (const std::bad_alloc&) {
    return {};
  }
  writer.width = width;
  writer.height = height;
  return {writer.rows.data() + 1, stride};
}

bool finish_indexed(IndexedWriter& writer, const IndexedHeader& header, std::vector<uint8_t>& out,
                    int level, RowFilter filter) {
  if (writer.width <= 0 || writer.height <= 0) return false;
  const std::size_t old_size = out.size();
  try {
    const std::size_t n = (static_cast<std::size_t>(writer.width) + 1) / 2;
    const std::size_t height = static_cast<std::size_t>(writer.height);
    filter_in_place(filter, writer.rows.data(), n, height);
    if (!obtain_compressor(writer.compressor, writer.compressor_level, level)) return false;
    put_start(out, writer.width, writer.height, kIndexedDepth, kColourTypeIndexed);
    put_palette_and_phys(out, header);
    if (put_idat_and_end(out, writer.compressor.get(), writer.rows.data(), (n + 1) * height,
                         writer.deflated, writer.deflated_capacity))
      return true;
  } catch (const std::bad_alloc&) {
  }
  out.resize(old_size);  // nothing of a file that could not be finished
  return false;
}

bool encode_indexed_filtered(const IndexedImage& image, std::vector<uint8_t>& out, int level,
                             RowFilter filter) {
  IndexedWriter writer;
  const IndexedRows rows = start_indexed(writer, image.width, image.height);
  if (rows.first == nullptr) return false;
  const std::size_t width = static_cast<std::size_t>(image.width);
  const uint8_t* src = image.indices;
  for (int y = 0; y < image.height; ++y, src += width) {
    uint8_t* row = rows.first + static_cast<std::size_t>(y) * rows.stride;
    for (std::size_t x = 0; x + 1 < width; x += 2) {
      row[x / 2] = static_cast<uint8_t>((src[x] & 0x0F) << 4 | (src[x + 1] & 0x0F));
    }
    if (width % 2) row[width / 2] = static_cast<uint8_t>((src[width - 1] & 0x0F) << 4);
  }
  return finish_indexed(writer, IndexedHeader{image.palette, image.phys_x, image.phys_y}, out,
                        level, filter);
}

bool encode_rgb_filtered(const RgbImage& image, std::vector<uint8_t>& out, int level,
                         RowFilter filter) {
  if (image.width <= 0 || image.height <= 0) return false;
  const std::size_t old_size = out.size();
  try {
    const std::size_t n = static_cast<std::size_t>(image.width) * 3;
    const std::size_t height = static_cast<std::size_t>(image.height);
    std::vector<uint8_t> filtered((n + 1) * height);
    filter_rows(filter, image.rgb, n, height, 3, filtered.data());
    Compressor compressor;
    int compressor_level = -1;
    std::unique_ptr<uint8_t[]> deflated;
    std::size_t capacity = 0;
    if (!obtain_compressor(compressor, compressor_level, level)) return false;
    put_start(out, image.width, image.height, kRgbDepth, kColourTypeRgb);
    if (put_idat_and_end(out, compressor.get(), filtered.data(), filtered.size(), deflated,
                         capacity))
      return true;
  } catch (const std::bad_alloc&) {
  }
  out.resize(old_size);  // nothing of a file that could not be finished
  return false;
}

// Filters measured on the project's pictures (bench/png_bench.cpp, libdeflate level 6): on the
// 640 x 400 test card no filter gives 7 880 bytes in 0.85 ms, sub 9 362, up 15 768, Paeth
// 16 324 and the per-row choice 15 357 bytes in 1.25 ms; on random pixels every filter gives
// the same 128 533 bytes and none is the fastest. Colour indices are names, not levels: the
// difference of two indices is no smaller a number than either, and it breaks the repeats
// that deflate finds in the rows as they are.
bool encode_indexed(const IndexedImage& image, std::vector<uint8_t>& out, int level) {
  return encode_indexed_filtered(image, out, level, RowFilter::none);
}

// The same holds for RGB made from these pictures. A 160 x 100 thumbnail of the test card (4 x 4
// blocks averaged): no filter 6 979 bytes in 0.23 ms, sub 8 781, up 8 410, Paeth 10 382, per row
// 9 117 bytes in 0.43 ms. The card itself at 640 x 400: none 26 927 bytes, sub 24 719, per row
// 26 861 in half as much time again. Thumbnails are what this entry writes, so no filter.
bool encode_rgb(const RgbImage& image, std::vector<uint8_t>& out, int level) {
  return encode_rgb_filtered(image, out, level, RowFilter::none);
}

}  // namespace png

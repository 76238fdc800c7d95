// PNG reader over libspng. Before libspng sees the file, one pass over the chunk list (the
// layout is drawn in png_write.cpp) checks what a damaged file most often gets wrong, so the
// reason can name the chunk: the signature, every chunk's length against the end of the
// file, every chunk's CRC, and that the list reaches IEND. libspng then checks the header and
// the ordering, inflates and unfilters the rows, undoes the interlacing and converts samples.
//
// Indexed pictures are decoded as stored (packed indices at 1, 2, 4 or 8 bits) and turned into
// colours here, which keeps the indices; everything else is converted to RGBA8 by libspng.
#include "png/png_read.h"

#include <libdeflate.h>
#include <spng.h>

#include <cstring>
#include <memory>
#include <new>

namespace png {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kChunkHeader = 8;  // length, type
constexpr std::size_t kChunkCrc = 4;
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;  // lengths are 31-bit
constexpr uint8_t kColourTypeIndexed = 3;
constexpr uint8_t kPhysUnitMetre = 1;
// Ancillary chunks (text, profiles) are held in memory by libspng; these bound them.
constexpr std::size_t kMaxAncillaryChunk = std::size_t{1} << 24;
constexpr std::size_t kMaxAncillaryTotal = std::size_t{1} << 26;

struct ContextFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;

uint32_t get_u32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

bool is_letter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The chunk walk described at the top; "" when the list is whole.
std::string check_chunks(const uint8_t* data, std::size_t size) {
  if (size < sizeof kSignature || std::memcmp(data, kSignature, sizeof kSignature) != 0)
    return "not a PNG file";
  std::size_t pos = sizeof kSignature;
  for (;;) {
    const std::size_t left = size - pos;
    if (left == 0) return "file ends before IEND";
    if (left < kChunkHeader) return "file ends inside a chunk header";
    const uint32_t length = get_u32(data + pos);
    const uint8_t* type = data + pos + 4;
    if (!is_letter(type[0]) || !is_letter(type[1]) || !is_letter(type[2]) || !is_letter(type[3]))
      return "bad chunk type";
    const std::string name(reinterpret_cast<const char*>(type), 4);
    if (length > kMaxChunkLength) return "bad length of " + name;
    if (left - kChunkHeader < std::size_t{length} + kChunkCrc) return "file ends inside " + name;
    const uint32_t crc = libdeflate_crc32(0, type, 4 + std::size_t{length});
    if (crc != get_u32(type + 4 + length)) return "CRC error in " + name;
    pos += kChunkHeader + length + kChunkCrc;
    if (name == "IEND") return "";
  }
}

std::string spng_reason(int status) { return spng_strerror(status); }

// Packed indices of `depth` bits, the leftmost pixel in the high bits of a byte, one row of
// `row_bytes` after another, to one byte a pixel.
void unpack_indices(const std::vector<uint8_t>& packed, std::size_t row_bytes, int depth,
                    std::size_t width, std::size_t height, std::vector<uint8_t>& out) {
  out.resize(width * height);
  const int per_byte = 8 / depth;
  const uint8_t mask = static_cast<uint8_t>((1 << depth) - 1);
  for (std::size_t y = 0; y < height; ++y) {
    const uint8_t* row = packed.data() + y * row_bytes;
    uint8_t* dst = out.data() + y * width;
    for (std::size_t x = 0; x < width; ++x) {
      const int shift = 8 - depth * (1 + static_cast<int>(x % per_byte));
      dst[x] = (row[x / per_byte] >> shift) & mask;
    }
  }
}

std::string decode_indexed(spng_ctx* ctx, const spng_ihdr& ihdr, ReadImage& out) {
  std::size_t length = 0;
  int status = spng_decoded_image_size(ctx, SPNG_FMT_PNG, &length);
  if (status != SPNG_OK) return spng_reason(status);
  std::vector<uint8_t> packed(length);
  status = spng_decode_image(ctx, packed.data(), packed.size(), SPNG_FMT_PNG, 0);
  if (status != SPNG_OK) return spng_reason(status);

  // The palette is required for this colour type; libspng has refused the file without one.
  spng_plte plte{};
  status = spng_get_plte(ctx, &plte);
  if (status != SPNG_OK) return spng_reason(status);
  spng_trns trns{};
  const bool has_trns = spng_get_trns(ctx, &trns) == SPNG_OK;

  const std::size_t width = ihdr.width, height = ihdr.height;
  unpack_indices(packed, length / height, ihdr.bit_depth, width, height, out.indices);
  out.palette.resize(plte.n_entries);
  for (uint32_t i = 0; i < plte.n_entries; ++i)
    out.palette[i] = {plte.entries[i].red, plte.entries[i].green, plte.entries[i].blue};

  out.rgba.resize(width * height * 4);
  for (std::size_t i = 0; i < out.indices.size(); ++i) {
    const uint8_t index = out.indices[i];
    if (index >= plte.n_entries) return "palette index out of range";
    const spng_plte_entry& e = plte.entries[index];
    const uint8_t alpha =
        has_trns && index < trns.n_type3_entries ? trns.type3_alpha[index] : uint8_t{255};
    uint8_t* p = out.rgba.data() + 4 * i;
    p[0] = e.red, p[1] = e.green, p[2] = e.blue, p[3] = alpha;
  }
  return "";
}

std::string decode_checked(const uint8_t* data, std::size_t size, ReadImage& out) {
  const Context ctx(spng_ctx_new(0));
  if (!ctx) return "out of memory";
  int status = spng_set_png_buffer(ctx.get(), data, size);
  if (status == SPNG_OK) status = spng_set_image_limits(ctx.get(), kMaxReadWidth, kMaxReadHeight);
  if (status == SPNG_OK)
    status = spng_set_chunk_limits(ctx.get(), kMaxAncillaryChunk, kMaxAncillaryTotal);
  if (status != SPNG_OK) return spng_reason(status);

  spng_ihdr ihdr{};
  status = spng_get_ihdr(ctx.get(), &ihdr);
  if (status == SPNG_EUSER_WIDTH || status == SPNG_EUSER_HEIGHT) return "picture too large";
  if (status != SPNG_OK) return spng_reason(status);
  if (uint64_t{ihdr.width} * ihdr.height > kMaxReadPixels) return "picture too large";
  out.width = static_cast<int>(ihdr.width);
  out.height = static_cast<int>(ihdr.height);
  out.bit_depth = ihdr.bit_depth;
  out.colour_type = ihdr.color_type;
  out.interlaced = ihdr.interlace_method != SPNG_INTERLACE_NONE;
  out.indexed = ihdr.color_type == kColourTypeIndexed;

  if (out.indexed) {
    const std::string reason = decode_indexed(ctx.get(), ihdr, out);
    if (!reason.empty()) return reason;
  } else {
    std::size_t length = 0;
    status = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &length);
    if (status != SPNG_OK) return spng_reason(status);
    out.rgba.resize(length);
    status = spng_decode_image(ctx.get(), out.rgba.data(), out.rgba.size(), SPNG_FMT_RGBA8,
                               SPNG_DECODE_TRNS);
    if (status != SPNG_OK) return spng_reason(status);
  }

  spng_phys phys{};
  if (spng_get_phys(ctx.get(), &phys) == SPNG_OK && phys.ppu_x <= kMaxChunkLength &&
      phys.ppu_y <= kMaxChunkLength) {
    out.phys_x = static_cast<int>(phys.ppu_x);
    out.phys_y = static_cast<int>(phys.ppu_y);
    out.phys_metre = phys.unit_specifier == kPhysUnitMetre;
  }
  return "";
}

}  // namespace

std::string decode(const uint8_t* data, std::size_t size, ReadImage& out) {
  out = ReadImage{};
  std::string reason = check_chunks(data, size);
  if (!reason.empty()) return reason;
  try {
    reason = decode_checked(data, size, out);
  } catch (const std::bad_alloc&) {
    reason = "out of memory";
  }
  if (!reason.empty()) out = ReadImage{};
  return reason;
}

}  // namespace png

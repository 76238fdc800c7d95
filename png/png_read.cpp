// PNG reader over libpng's classic interface. Before libpng sees the file, one pass over the
// chunk list (the layout is drawn in png_write.cpp) checks what a damaged file most often gets
// wrong, so the reason can name the chunk: the signature, every chunk's length against the end
// of the file, every chunk's CRC, that the list reaches IEND, and that the size IHDR gives is
// within the reader's bounds. libpng then checks the header and the ordering, inflates and
// unfilters the rows, undoes the interlacing and converts samples.
//
// Indexed pictures are expanded to one index a byte and turned into colours here, which keeps
// the indices; everything else is converted to RGBA8 by libpng's transformations.
//
// libpng reports a fatal error by a longjmp to the setjmp of its caller. Only the two
// functions that call libpng's reading (read_header, read_rows) set that point, and neither
// holds an object with a destructor, so the jump skips nothing; they take plain pointers to
// memory that the C++ code around them owns and frees.
#include "png/png_read.h"

#include <libdeflate.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

namespace png {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kChunkHeader = 8;  // length, type
constexpr std::size_t kChunkCrc = 4;
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;  // lengths are 31-bit
constexpr uint32_t kHeaderLength = 13;            // IHDR: width, height, five one-byte fields
constexpr uint8_t kColourTypeIndexed = 3;
constexpr std::size_t kRgbaBytes = 4;
// Ancillary chunks (text, profiles) are held in memory by libpng; these bound them.
constexpr std::size_t kMaxAncillaryChunk = std::size_t{1} << 24;
constexpr uint32_t kMaxAncillaryChunks = 1000;
// The longest message kept from libpng; its messages are one short line.
constexpr std::size_t kMessageBytes = 128;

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
    // IHDR comes first; libpng checks all of it, the size only here so that a picture too
    // large is named so.
    if (pos == sizeof kSignature && name == "IHDR" && length == kHeaderLength) {
      const uint32_t width = get_u32(type + 4), height = get_u32(type + 8);
      if (width > kMaxReadWidth || height > kMaxReadHeight ||
          uint64_t{width} * height > kMaxReadPixels)
        return "picture too large";
    }
    pos += kChunkHeader + length + kChunkCrc;
    if (name == "IEND") return "";
  }
}

// What libpng's callbacks work on: the file, how far it has been read, and the message of
// the error that ends the reading.
struct Reading {
  const uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t pos = 0;
  char message[kMessageBytes] = {};
};

void read_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* reading = static_cast<Reading*>(png_get_io_ptr(png));
  // The chunk walk has seen the whole list, so only a file that lies past IEND runs out here.
  if (length > reading->size - reading->pos) png_error(png, "file ends early");
  std::memcpy(out, reading->data + reading->pos, length);
  reading->pos += length;
}

// Keeps the message and jumps back to the setjmp of the function that called libpng (had it
// returned, libpng would print the message before jumping).
void on_error(png_structp png, png_const_charp message) {
  auto* reading = static_cast<Reading*>(png_get_error_ptr(png));
  std::snprintf(reading->message, sizeof reading->message, "%s", message);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

std::string failure(const Reading& reading) {
  return reading.message[0] != '\0' ? reading.message : "damaged PNG file";
}

// The header as read, with the transformations to one index a byte (indexed) or RGBA8.
struct Header {
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, colour_type = 0, interlace = 0;
  std::size_t row_bytes = 0;  // after the transformations
};

// Reads the chunks up to the pixel data and sets the transformations. False after an error,
// whose message is in the Reading.
bool read_header(png_structp png, png_infop info, Header* header) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_user_limits(png, kMaxReadWidth, kMaxReadHeight);
  png_set_chunk_malloc_max(png, kMaxAncillaryChunk);
  png_set_chunk_cache_max(png, kMaxAncillaryChunks);
  png_read_info(png, info);
  int filter = 0, compression = 0;
  png_get_IHDR(png, info, &header->width, &header->height, &header->bit_depth, &header->colour_type,
               &header->interlace, &compression, &filter);
  if (header->colour_type == PNG_COLOR_TYPE_PALETTE) {
    png_set_packing(png);  // 1, 2 and 4 bits to one index a byte
  } else {
    png_set_expand(png);    // grey below 8 bits to 8; a tRNS colour to an alpha channel
    png_set_strip_16(png);  // the high byte of a 16-bit sample
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);  // opaque where there is no alpha
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  header->row_bytes = png_get_rowbytes(png, info);
  return true;
}

// Reads every row into `rows` (one pointer a row) and the chunks after them up to IEND.
bool read_rows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  return true;
}

// The read and info structures, destroyed together.
struct Structures {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~Structures() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

std::string colours_of_indices(png_structp png, png_infop info, ReadImage& out) {
  png_colorp entries = nullptr;
  int count = 0;
  // The palette is required for this colour type; libpng has refused the file without one.
  if (png_get_PLTE(png, info, &entries, &count) != PNG_INFO_PLTE) return "no palette";
  png_bytep alphas = nullptr;
  int alpha_count = 0;
  if (png_get_tRNS(png, info, &alphas, &alpha_count, nullptr) != PNG_INFO_tRNS) alpha_count = 0;

  out.palette.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    out.palette[i] = {entries[i].red, entries[i].green, entries[i].blue};
  out.rgba.resize(out.indices.size() * kRgbaBytes);
  for (std::size_t i = 0; i < out.indices.size(); ++i) {
    const uint8_t index = out.indices[i];
    if (index >= count) return "palette index out of range";
    const png_color& e = entries[index];
    const uint8_t alpha = index < alpha_count ? alphas[index] : uint8_t{255};
    uint8_t* p = out.rgba.data() + kRgbaBytes * i;
    p[0] = e.red, p[1] = e.green, p[2] = e.blue, p[3] = alpha;
  }
  return "";
}

std::string decode_checked(const uint8_t* data, std::size_t size, ReadImage& out) {
  Reading reading;
  reading.data = data;
  reading.size = size;
  Structures s;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reading, on_error, on_warning);
  if (s.png == nullptr) return "out of memory";
  s.info = png_create_info_struct(s.png);
  if (s.info == nullptr) return "out of memory";
  png_set_read_fn(s.png, &reading, read_bytes);

  Header header;
  if (!read_header(s.png, s.info, &header)) return failure(reading);
  out.width = static_cast<int>(header.width);
  out.height = static_cast<int>(header.height);
  out.bit_depth = header.bit_depth;
  out.colour_type = header.colour_type;
  out.interlaced = header.interlace != PNG_INTERLACE_NONE;
  out.indexed = header.colour_type == kColourTypeIndexed;

  const std::size_t width = header.width, height = header.height;
  const std::size_t wanted = out.indexed ? width : width * kRgbaBytes;
  if (header.row_bytes != wanted) return "unexpected row size after conversion";
  std::vector<uint8_t>& pixels = out.indexed ? out.indices : out.rgba;
  pixels.resize(wanted * height);
  std::vector<png_bytep> rows(height);
  for (std::size_t y = 0; y < height; ++y) rows[y] = pixels.data() + y * wanted;
  if (!read_rows(s.png, rows.data())) return failure(reading);

  if (out.indexed) {
    const std::string reason = colours_of_indices(s.png, s.info, out);
    if (!reason.empty()) return reason;
  }

  png_uint_32 phys_x = 0, phys_y = 0;
  int unit = 0;
  if (png_get_pHYs(s.png, s.info, &phys_x, &phys_y, &unit) == PNG_INFO_pHYs &&
      phys_x <= kMaxChunkLength && phys_y <= kMaxChunkLength) {
    out.phys_x = static_cast<int>(phys_x);
    out.phys_y = static_cast<int>(phys_y);
    out.phys_metre = unit == PNG_RESOLUTION_METER;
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

// PNG reader over libpng's classic interface. Before libpng sees the file, one pass over the
// chunk list (the layout is drawn in png_write.cpp) checks what a damaged file most often gets
// wrong, so the reason can name the chunk: the signature, every chunk's length against the end
// of the file, every chunk's CRC, that the list reaches IEND, and that the size IHDR gives is
// within the reader's bounds. libpng then checks the header and the ordering, inflates and
// unfilters the rows, undoes the interlacing and converts samples.
//
// The image data is inflated once before libpng sees it, a block at a time and only counted:
// a stream that gives more than the rows take (a few kilobytes can carry gigabytes of zeros
// after the last row, which libpng would inflate to the end) is refused as soon as it passes
// them, so that reading costs what the picture does.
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
#include <zlib.h>

#include <array>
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
// The image data is inflated a block of this many bytes at a time to count its rows' bytes.
constexpr std::size_t kInflateBlock = std::size_t{1} << 16;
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

// The header's fields that tell how many bytes the rows take.
struct Layout {
  uint32_t width = 0, height = 0;
  uint8_t bit_depth = 0, colour_type = 0, interlace = 0;
};

constexpr std::size_t kHeaderFieldsAt = sizeof kSignature + kChunkHeader;  // IHDR's data

bool read_layout(const uint8_t* data, std::size_t size, Layout& layout) {
  if (size < kHeaderFieldsAt + kHeaderLength ||
      std::memcmp(data, kSignature, sizeof kSignature) != 0 ||
      get_u32(data + sizeof kSignature) != kHeaderLength ||
      std::memcmp(data + sizeof kSignature + 4, "IHDR", 4) != 0)
    return false;
  const uint8_t* fields = data + kHeaderFieldsAt;
  layout.width = get_u32(fields);
  layout.height = get_u32(fields + 4);
  layout.bit_depth = fields[8];
  layout.colour_type = fields[9];
  layout.interlace = fields[12];
  return true;
}

// Bits a pixel takes as stored; 0 for a colour type and depth that PNG does not have.
unsigned stored_pixel_bits(const Layout& layout) {
  const unsigned depth = layout.bit_depth;
  const bool any_depth = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
  switch (layout.colour_type) {
    case 0:  // grey
      return any_depth ? depth : 0;
    case 3:  // indexed
      return any_depth && depth != 16 ? depth : 0;
    case 2:  // RGB
      return depth == 8 || depth == 16 ? 3 * depth : 0;
    case 4:  // grey, alpha
      return depth == 8 || depth == 16 ? 2 * depth : 0;
    case 6:  // RGBA
      return depth == 8 || depth == 16 ? 4 * depth : 0;
    default:
      return 0;
  }
}

// The bytes the inflated image data must hold: every row of every pass, each with its filter
// byte. 0 for a header that libpng will refuse.
uint64_t filtered_bytes(const Layout& layout) {
  const unsigned bits = stored_pixel_bits(layout);
  if (bits == 0 || layout.width == 0 || layout.height == 0 || layout.interlace > 1) return 0;
  const auto rows_of = [&](uint64_t width, uint64_t height) {
    if (width == 0 || height == 0) return uint64_t{0};
    return height * (1 + (width * bits + 7) / 8);
  };
  if (layout.interlace == 0) return rows_of(layout.width, layout.height);
  // Adam7: each pass starts at (x0, y0) and takes every dx-th pixel of every dy-th row.
  struct Pass {
    uint32_t x0, y0, dx, dy;
  };
  constexpr Pass kPasses[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                              {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  uint64_t total = 0;
  for (const Pass& pass : kPasses) {
    const uint64_t width =
        layout.width > pass.x0 ? (uint64_t{layout.width} - pass.x0 + pass.dx - 1) / pass.dx : 0;
    const uint64_t height =
        layout.height > pass.y0 ? (uint64_t{layout.height} - pass.y0 + pass.dy - 1) / pass.dy : 0;
    total += rows_of(width, height);
  }
  return total;
}

// The image data inflated no further than the rows take, a block at a time: "data after the
// picture" when the stream goes on past them (or IDAT goes on past the stream's end), else "",
// leaving a stream that is damaged or ends early to libpng's own messages. The chunk walk has
// checked every length against the file.
std::string check_image_data(const uint8_t* data, std::size_t size) {
  Layout layout;
  if (!read_layout(data, size, layout)) return "";
  const uint64_t expected = filtered_bytes(layout);
  if (expected == 0) return "";

  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return "out of memory";
  std::array<uint8_t, kInflateBlock> block;
  uint64_t made = 0;
  bool ended = false, after = false;
  for (std::size_t pos = sizeof kSignature; pos + kChunkHeader <= size && !after;) {
    const uint32_t length = get_u32(data + pos);
    const uint8_t* type = data + pos + 4;
    if (std::memcmp(type, "IEND", 4) == 0) break;
    if (std::memcmp(type, "IDAT", 4) == 0 && length > 0) {
      if (ended) {
        after = true;  // image data after the end of the stream
        break;
      }
      stream.next_in = const_cast<uint8_t*>(type + 4);
      stream.avail_in = length;
      while (stream.avail_in > 0 && !ended && !after) {
        stream.next_out = block.data();
        stream.avail_out = block.size();
        const int status = inflate(&stream, Z_NO_FLUSH);
        made += block.size() - stream.avail_out;
        if (made > expected) after = true;
        if (status == Z_STREAM_END)
          ended = true;
        else if (status != Z_OK)
          break;  // damaged: libpng says how
      }
      if (ended && stream.avail_in > 0) after = true;
      if (!ended && stream.avail_in > 0) break;  // damaged
    }
    pos += kChunkHeader + std::size_t{length} + kChunkCrc;
  }
  inflateEnd(&stream);
  return after ? "data after the picture" : "";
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

bool header_size(const uint8_t* data, std::size_t size, uint32_t& width, uint32_t& height) {
  Layout layout;
  if (!read_layout(data, size, layout)) return false;
  width = layout.width;
  height = layout.height;
  return true;
}

std::string decode(const uint8_t* data, std::size_t size, ReadImage& out) {
  out = ReadImage{};
  std::string reason = check_chunks(data, size);
  if (!reason.empty()) return reason;
  try {
    reason = check_image_data(data, size);
    if (reason.empty()) reason = decode_checked(data, size, out);
  } catch (const std::bad_alloc&) {
    reason = "out of memory";
  }
  if (!reason.empty()) out = ReadImage{};
  return reason;
}

}  // namespace png

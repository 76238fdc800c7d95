// libplanar: planar_inspect and planar_warning_text, the signs that a file is not the format it
// is read as.
//
// BLK and KTY refuse no content, and VHP little, so a file of another kind read as one of them
// still gives a picture: noise. These checks look at the bytes for what a sound file of the
// format never has. Each finding is a bit and the figures its text needs, so that every caller
// (planar, the Pillow plug-in, the page) says the same in the same words.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "blk/blk_format.h"
#include "fit/format_title.h"
#include "kty/kty_format.h"
#include "maki/maki_format.h"
#include "planar.h"
#include "vhp/vhp_format.h"

namespace {

// The formats' own numbers, from their modules: BLK's palette and planes, VHP's header bits
// and palette section, KTY's grid and record bytes, MAKI's stream lengths and where the
// streams start (after header, palette and flag A).
constexpr std::size_t kBlkPaletteBytes = blk::kPaletteBytes;
constexpr std::size_t kBlkFileBytes = blk::kFileBytes;

constexpr uint8_t kVhpFourPlanes = vhp::kHeaderFourPlanes;
constexpr uint8_t kVhpHasPalette = vhp::kHeaderPalette;
// Bits 3 to 7 of the header are no part of the format.
constexpr uint8_t kVhpUnusedHeaderBits =
    static_cast<uint8_t>(~(vhp::kHeaderFullHeight | vhp::kHeaderFourPlanes | vhp::kHeaderPalette));
constexpr std::size_t kVhpPaletteBytes = 16 * 3;

constexpr int kKtyColumns = kty::kGridColumns;
constexpr int kKtyRows = kty::kGridRows;
constexpr uint8_t kKtyEnd = kty::kEndByte;
constexpr uint8_t kKtyColumnRun = kty::kColumnRunBit;
constexpr uint8_t kKtyRowRun = kty::kRowRunBit;
constexpr unsigned kKtyStartMask = kty::kStartPositionMask;

constexpr std::size_t kMakiLengthsOffset = maki::kFlagBSizeOffset;
constexpr std::size_t kMakiStreamsOffset = maki::kHeaderBytes + maki::kFlagABytes;

// The opening bytes of files of other kinds, and what they are.
struct Magic {
  std::string_view bytes;
  const char* kind;
};
constexpr std::array kOtherMagic{
    Magic{"MAKI01", "a MAKI picture"},
    Magic{"DJ505J", "a DJP picture"},
    Magic{std::string_view("Pm\x04\x00", 4), "a PMT picture"},
    Magic{"\x89PNG\r\n\x1a\n", "a PNG picture"},
    Magic{"GIF8", "a GIF picture"},
    Magic{"\xFF\xD8\xFF", "a JPEG picture"},
    Magic{std::string_view("PK\x03\x04", 4), "a zip archive"},
};
constexpr const char* kBmpKind = "a BMP picture";
constexpr std::size_t kBmpSizeField = 2;  // "BM", then the file's size, 32 bits little-endian

// The first bytes looked at to tell text from a picture.
constexpr std::size_t kTextProbeBytes = 64;

bool starts_with(const uint8_t* data, std::size_t size, std::string_view magic) {
  return size >= magic.size() && std::memcmp(data, magic.data(), magic.size()) == 0;
}

uint32_t read_le32(const uint8_t* at) {
  return at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// What a file of a format without magic must not start with: another kind's magic, a bitmap
// whose size field is the file's size, or text.
void check_opening(const uint8_t* data, std::size_t size, planar_inspection& found) {
  for (const Magic& magic : kOtherMagic) {
    if (starts_with(data, size, magic.bytes)) {
      found.warnings |= PLANAR_WARNING_OTHER_KIND;
      found.other_kind = magic.kind;
      return;
    }
  }
  if (size >= kBmpSizeField + 4 && starts_with(data, size, "BM") &&
      read_le32(data + kBmpSizeField) == size) {
    found.warnings |= PLANAR_WARNING_OTHER_KIND;
    found.other_kind = kBmpKind;
    return;
  }
  const std::size_t probe = std::min(size, kTextProbeBytes);
  const bool text = probe > 0 && std::all_of(data, data + probe, [](uint8_t c) {
                      return (c >= 0x20 && c < 0x7F) || c == '\n' || c == '\r' || c == '\t';
                    });
  if (text) found.warnings |= PLANAR_WARNING_TEXT;
}

unsigned high_bytes(const uint8_t* begin, const uint8_t* end) {
  return static_cast<unsigned>(std::count_if(begin, end, [](uint8_t b) { return b > 0x0F; }));
}

void check_blk(const uint8_t* data, std::size_t size, planar_inspection& found) {
  if (size != kBlkFileBytes) found.warnings |= PLANAR_WARNING_SIZE;
  found.palette_bits = high_bytes(data, data + std::min(size, kBlkPaletteBytes));
  if (found.palette_bits > 0) found.warnings |= PLANAR_WARNING_PALETTE_BITS;
}

void check_vhp(const uint8_t* data, std::size_t size, planar_inspection& found) {
  const uint8_t header = data[0];  // size > 0 here
  found.header_byte = header;
  found.colours = (header & kVhpFourPlanes) != 0 ? 16 : 8;
  if ((header & kVhpUnusedHeaderBits) != 0) found.warnings |= PLANAR_WARNING_HEADER_BITS;
  if ((header & kVhpHasPalette) != 0) {
    found.palette_bits = high_bytes(data + 1, data + std::min(size, 1 + kVhpPaletteBytes));
    if (found.palette_bits > 0) found.warnings |= PLANAR_WARNING_PALETTE_BITS;
  }
}

// Walks the KTY structure as the decoder reads it, without painting: cells named outside
// the grid, and whether the tail patterns end with the file.
void check_kty(const uint8_t* data, std::size_t size, planar_inspection& found) {
  std::size_t at = 0;
  bool ran_out = false;
  const auto next = [&]() -> unsigned {
    if (at < size) return data[at++];
    ran_out = true;
    return kKtyEnd;
  };
  std::array<bool, kKtyColumns * kKtyRows> covered{};
  unsigned outside = 0;  // rectangles and points that reach outside the grid
  const auto cover = [&](unsigned x0, unsigned y0, unsigned x1, unsigned y1) {
    if (x1 < x0 || y1 < y0) return;
    if (x1 >= kKtyColumns || y1 >= kKtyRows) ++outside;
    if (x0 >= kKtyColumns || y0 >= kKtyRows) return;
    const unsigned last_x = std::min<unsigned>(x1, kKtyColumns - 1);
    const unsigned last_y = std::min<unsigned>(y1, kKtyRows - 1);
    for (unsigned y = y0; y <= last_y; ++y) {
      std::fill_n(covered.begin() + y * kKtyColumns + x0, last_x - x0 + 1, true);
    }
  };

  unsigned mode = 0;
  for (unsigned byte = next(); byte != kKtyEnd; byte = next()) {
    mode = byte;
    for (int i = 0; i < (mode >= 2 ? 6 : 3); ++i) next();
    for (unsigned first = next(); first != kKtyEnd; first = next()) {
      const unsigned start = ((first << 8) | next()) & kKtyStartMask;
      const unsigned x0 = start % kKtyColumns, y0 = start / kKtyColumns;
      if (first & kKtyColumnRun) {
        cover(x0, y0, x0, next());
      } else if (first & kKtyRowRun) {
        cover(x0, y0, next(), y0);
      } else {
        const unsigned x1 = next();
        cover(x0, y0, x1, next());
      }
    }
    for (unsigned x = next(); x != kKtyEnd; x = next()) {
      const unsigned y = next();
      cover(x, y, x, y);
    }
  }
  found.outside = outside;
  if (outside > 0) found.warnings |= PLANAR_WARNING_OUTSIDE_GRID;
  const auto tail_cells =
      static_cast<std::size_t>(std::count(covered.begin(), covered.end(), false));
  const std::size_t tail_bytes = tail_cells * (mode != 0 ? 6 : 3);
  const std::size_t left = ran_out ? 0 : size - at;
  if (ran_out || left < tail_bytes) {
    found.warnings |= PLANAR_WARNING_ENDS_EARLY;
    found.missing = ran_out ? 0 : tail_bytes - left;
  } else if (left > tail_bytes) {
    found.warnings |= PLANAR_WARNING_TRAILING;
    found.trailing = left - tail_bytes;
  }
}

void check_maki(const uint8_t* data, std::size_t size, planar_inspection& found) {
  if (size < kMakiStreamsOffset) {
    found.warnings |= PLANAR_WARNING_SHORT_HEADER;
    return;
  }
  std::size_t streams = 0;
  for (std::size_t k = 0; k < 3; ++k) {
    const uint8_t* at = data + kMakiLengthsOffset + 2 * k;
    streams += std::size_t{at[0]} << 8 | at[1];
  }
  const std::size_t expected = kMakiStreamsOffset + streams;
  if (size < expected) {
    found.warnings |= PLANAR_WARNING_ENDS_EARLY;
    found.missing = expected - size;
  }
}

// A text put together in a fixed buffer, longer than any warning, then copied out as snprintf
// would. Plain appends, not inlined, rather than printf keep the warnings a few hundred bytes
// of code in small builds (the page's WebAssembly module).
struct Text {
  std::array<char, 192> chars{};
  std::size_t length = 0;

  [[gnu::noinline]] Text& operator<<(const char* part) {
    for (; *part != '\0' && length < chars.size(); ++part) chars[length++] = *part;
    return *this;
  }
  [[gnu::noinline]] Text& operator<<(unsigned long long number) {
    char digits[24];
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + number % 10);
      number /= 10;
    } while (number != 0);
    while (count > 0 && length < chars.size()) chars[length++] = digits[--count];
    return *this;
  }
  Text& hex_byte(unsigned byte) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    const char part[] = {'0', 'x', kDigits[(byte >> 4) & 15], kDigits[byte & 15], '\0'};
    return *this << part;
  }
  // Into `out` (at most `size` bytes with the closing NUL); the whole length.
  std::size_t copy_to(char* out, std::size_t size) const {
    if (size > 0) {
      const std::size_t kept = std::min(length, size - 1);
      std::memcpy(out, chars.data(), kept);
      out[kept] = '\0';
    }
    return length;
  }
};

const char* bytes_word(unsigned long long n) { return n == 1 ? "byte" : "bytes"; }

}  // namespace

extern "C" {

int planar_inspect(planar_format format, const void* data, size_t size, const char* name,
                   planar_inspection* inspection) {
  if (inspection == nullptr || (data == nullptr && size != 0)) return PLANAR_ERROR_ARGUMENT;
  *inspection = planar_inspection{};
  const bool told = format == PLANAR_UNKNOWN;
  if (told) format = planar_detect(data, size, name);
  inspection->format = format;
  inspection->file_size = size;
  inspection->colours = format == PLANAR_KTY ? 8 : 16;
  if (size == 0) return PLANAR_ERROR_EMPTY;
  const auto* bytes = static_cast<const uint8_t*>(data);
  switch (format) {
    case PLANAR_VHP:
      check_opening(bytes, size, *inspection);
      check_vhp(bytes, size, *inspection);
      break;
    case PLANAR_KTY:
      check_opening(bytes, size, *inspection);
      check_kty(bytes, size, *inspection);
      break;
    case PLANAR_BLK:
      check_opening(bytes, size, *inspection);
      check_blk(bytes, size, *inspection);
      break;
    case PLANAR_MAKI:
      check_maki(bytes, size, *inspection);
      break;
    default:
      return PLANAR_ERROR_FORMAT;
  }
  // Another kind's magic is plain only where the format's own checks find a fault too: a BLK
  // or VHP file that starts so always has them (bytes above 15, unused header bits), and a
  // sound KTY file may start with any bytes.
  constexpr unsigned kWeak = PLANAR_WARNING_OTHER_KIND | PLANAR_WARNING_TEXT;
  if (told && (inspection->warnings & PLANAR_WARNING_OTHER_KIND) != 0 &&
      (inspection->warnings & ~kWeak) != 0)
    return PLANAR_ERROR_OTHER_KIND;
  return PLANAR_OK;
}

size_t planar_warning_text(const planar_inspection* inspection, unsigned warning, char* text,
                           size_t size) {
  if (text == nullptr) size = 0;
  if (size > 0) text[0] = '\0';
  if (inspection == nullptr || (inspection->warnings & warning) == 0) return 0;
  const planar_inspection& found = *inspection;
  const char* title = fit::title_of(found.format);
  Text said;
  switch (warning) {
    case PLANAR_WARNING_OTHER_KIND:
      said << "looks like "
           << (found.other_kind != nullptr ? found.other_kind : "another kind of file") << ", not "
           << title;
      break;
    case PLANAR_WARNING_TEXT:
      said << "starts with text";
      break;
    case PLANAR_WARNING_SIZE:
      said << found.file_size << " " << bytes_word(found.file_size) << " long, where a " << title
           << " file is " << static_cast<unsigned long long>(kBlkFileBytes)
           << (found.file_size < kBlkFileBytes ? " (what is missing is colour 0)"
                                               : " (the rest is ignored)");
      break;
    case PLANAR_WARNING_PALETTE_BITS:
      said << found.palette_bits << " of the 48 palette bytes "
           << (found.palette_bits == 1 ? "has its high bits set" : "have their high bits set");
      break;
    case PLANAR_WARNING_HEADER_BITS:
      said << "header byte ";
      said.hex_byte(found.header_byte & 0xFFu) << " has bits 3 to 7 set";
      break;
    case PLANAR_WARNING_OUTSIDE_GRID:
      said << found.outside << " of its rectangles and points "
           << (found.outside == 1 ? "reaches" : "reach") << " outside the 160 x 100 cell grid";
      break;
    case PLANAR_WARNING_ENDS_EARLY:
      if (found.format == PLANAR_MAKI) {
        said << "ends " << found.missing << " " << bytes_word(found.missing)
             << " before the lengths in its header say (read as zeros)";
      } else if (found.missing == 0) {
        said << "ends before the picture is complete";
      } else {
        said << "ends " << found.missing << " " << bytes_word(found.missing)
             << " before the picture is complete";
      }
      break;
    case PLANAR_WARNING_TRAILING:
      said << found.trailing << " " << bytes_word(found.trailing)
           << " after the end of the picture";
      break;
    case PLANAR_WARNING_SHORT_HEADER:
      said << "ends within the header and flag A";
      break;
    default:
      return 0;
  }
  return said.copy_to(text, size);
}

}  // extern "C"

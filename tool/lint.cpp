#include "tool/lint.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "blk/blk_format.h"
#include "kty/kty_format.h"
#include "maki/maki_format.h"
#include "vhp/vhp_format.h"

namespace tool {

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

// The opening bytes of files that are not pictures of the format read, and what they are.
struct Magic {
  std::string_view bytes;
  std::string_view kind;
};
constexpr std::array kForeignMagic{
    Magic{"MAKI01", "a MAKI picture"},
    Magic{"DJ505J", "a DJP file"},
    Magic{std::string_view("Pm\x04\x00", 4), "a PMT file"},
    Magic{"\x89PNG\r\n\x1a\n", "a PNG file"},
    Magic{"GIF8", "a GIF file"},
    Magic{"\xFF\xD8\xFF", "a JPEG file"},
    Magic{std::string_view("PK\x03\x04", 4), "a ZIP archive"},
};

// The first bytes looked at to tell text from a picture.
constexpr std::size_t kTextProbeBytes = 64;

bool starts_with(const uint8_t* data, std::size_t size, std::string_view magic) {
  return size >= magic.size() && std::memcmp(data, magic.data(), magic.size()) == 0;
}

uint32_t read_le32(const uint8_t* at) {
  return at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// What a file of a format without magic must not start with: another format's magic, a
// bitmap whose size field is the file's size, or text.
void check_opening(const uint8_t* data, std::size_t size, std::vector<std::string>& warnings) {
  for (const Magic& magic : kForeignMagic) {
    if (starts_with(data, size, magic.bytes)) {
      warnings.push_back("starts like " + std::string(magic.kind));
      return;
    }
  }
  if (size >= 6 && starts_with(data, size, "BM") && read_le32(data + 2) == size) {
    warnings.push_back("starts like a BMP file");
    return;
  }
  const std::size_t probe = std::min(size, kTextProbeBytes);
  const bool text = probe > 0 && std::all_of(data, data + probe, [](uint8_t c) {
                      return (c >= 0x20 && c < 0x7F) || c == '\n' || c == '\r' || c == '\t';
                    });
  if (text) warnings.push_back("starts with text");
}

std::string byte_count(std::size_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

void check_blk(const uint8_t* data, std::size_t size, std::vector<std::string>& warnings) {
  if (size != kBlkFileBytes) {
    warnings.push_back(
        byte_count(size) + " long, where a BLK file is " + std::to_string(kBlkFileBytes) +
        (size < kBlkFileBytes ? " (what is missing is colour 0)" : " (the rest is ignored)"));
  }
  const std::size_t palette = std::min(size, kBlkPaletteBytes);
  const auto high = std::count_if(data, data + palette, [](uint8_t b) { return b > 0x0F; });
  if (high > 0) {
    warnings.push_back(std::to_string(high) + " of the 48 palette bytes have their high bits set");
  }
}

void check_vhp(const uint8_t* data, std::size_t size, std::vector<std::string>& warnings) {
  if (size == 0) return;
  const uint8_t header = data[0];
  if ((header & kVhpUnusedHeaderBits) != 0) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", header);
    warnings.push_back(std::string("header byte ") + text + " has bits 3 to 7 set");
  }
  if ((header & kVhpHasPalette) != 0) {
    const std::size_t end = std::min(size, 1 + kVhpPaletteBytes);
    const auto high = std::count_if(data + std::min<std::size_t>(1, size), data + end,
                                    [](uint8_t b) { return b > 0x0F; });
    if (high > 0) {
      warnings.push_back(std::to_string(high) +
                         " of the 48 palette bytes have their high bits set");
    }
  }
}

// Walks the KTY structure as the decoder reads it, without painting: cells named outside
// the grid, and whether the tail patterns end with the file.
void check_kty(const uint8_t* data, std::size_t size, std::vector<std::string>& warnings) {
  std::size_t at = 0;
  bool ran_out = false;
  const auto next = [&]() -> unsigned {
    if (at < size) return data[at++];
    ran_out = true;
    return kKtyEnd;
  };
  std::array<bool, kKtyColumns * kKtyRows> covered{};
  std::size_t outside = 0;  // rectangles and points that reach outside the grid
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
  if (outside > 0) {
    warnings.push_back(std::to_string(outside) +
                       " of its rectangles and points reach outside the 160 x 100 cell grid");
  }
  const auto tail_cells =
      static_cast<std::size_t>(std::count(covered.begin(), covered.end(), false));
  const std::size_t tail_bytes = tail_cells * (mode != 0 ? 6 : 3);
  const std::size_t left = ran_out ? 0 : size - at;
  if (ran_out) {
    warnings.push_back("ends before the picture is complete");
  } else if (left < tail_bytes) {
    warnings.push_back("ends " + byte_count(tail_bytes - left) + " before the picture is complete");
  } else if (left > tail_bytes) {
    warnings.push_back(byte_count(left - tail_bytes) + " after the end of the picture");
  }
}

void check_maki(const uint8_t* data, std::size_t size, std::vector<std::string>& warnings) {
  if (size < kMakiStreamsOffset) {
    warnings.push_back("ends within the header and flag A");
    return;
  }
  std::size_t streams = 0;
  for (std::size_t k = 0; k < 3; ++k) {
    const uint8_t* at = data + kMakiLengthsOffset + 2 * k;
    streams += std::size_t{at[0]} << 8 | at[1];
  }
  const std::size_t expected = kMakiStreamsOffset + streams;
  if (size < expected) {
    warnings.push_back("ends " + byte_count(expected - size) +
                       " before the lengths in its header say (read as zeros)");
  }
}

}  // namespace

FileFacts inspect_file(planar_format format, const uint8_t* data, std::size_t size) {
  FileFacts facts;
  switch (format) {
    case PLANAR_VHP:
      if (size > 0) facts.colours = (data[0] & kVhpFourPlanes) != 0 ? 16 : 8;
      check_opening(data, size, facts.warnings);
      check_vhp(data, size, facts.warnings);
      break;
    case PLANAR_KTY:
      facts.colours = 8;
      check_opening(data, size, facts.warnings);
      check_kty(data, size, facts.warnings);
      break;
    case PLANAR_BLK:
      check_opening(data, size, facts.warnings);
      check_blk(data, size, facts.warnings);
      break;
    case PLANAR_MAKI:
      check_maki(data, size, facts.warnings);
      break;
    default:
      break;
  }
  return facts;
}

}  // namespace tool

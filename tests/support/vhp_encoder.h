// VHP writing for the tests: a section-by-section stream builder for hand-made streams, and
// the whole-picture encoder of vhp/vhp_encode.h steered by options into each part of the
// format, with the picture the decoder must give.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "tests/support/pictures.h"
#include "vhp/vhp_encode.h"

namespace vhp_test {

using Tile4 = std::array<uint8_t, 4>;     // per plane: upper sub-row bits 7-4, lower 3-0
using Nibbles4 = std::array<uint8_t, 4>;  // per plane: one sub-row, bit 3 the leftmost pixel

constexpr uint8_t kFullHeight = vhp::kHeaderFullHeight;
constexpr uint8_t kFourPlanes = vhp::kHeaderFourPlanes;
constexpr uint8_t kOwnPalette = vhp::kHeaderPalette;

using vhp::BitWriter;
using vhp::canonical_codes;
using vhp::code_lengths;
using vhp::PrefixCode;

// A tile given as a cache index or as new bytes.
struct TileSource {
  bool is_new = false;
  int index = 0;
  Tile4 tile{};
};
inline TileSource cached(int index) { return {false, index, {}}; }
inline TileSource fresh(const Tile4& tile) { return {true, 0, tile}; }

struct PatternEntry {
  uint16_t value;
  uint16_t length;
  uint16_t code;
};

// Writes the sections in the order the decoder reads them. The caller keeps that order.
class VhpWriter {
 public:
  explicit VhpWriter(uint8_t header);
  bool four_planes() const { return header_ & kFourPlanes; }
  int cell_rows() const { return (header_ & kFullHeight) ? 200 : 100; }
  int symbol_width() const { return four_planes() ? 10 : 9; }
  int index_width() const { return index_width_; }
  BitWriter& bits() { return out_; }

  void palette(const Palette& palette);  // each byte's high nibble as a field
  void palette_fields(const std::array<uint8_t, 48>& fields);
  void set_index_width(int width);  // 1 to 8
  void mask_code(const std::array<int, 16>& lengths, const std::array<uint16_t, 16>& codes);
  void fixed_mask_code();  // 4 bits each, the value as its code
  // The marks of cell_rows x 160 cells (0 or 1), row after row: packed, XORed with the row
  // below, each byte as two mask-code symbols.
  void cell_map(const std::vector<uint8_t>& marks);
  void cell_map_rows(const std::vector<std::array<uint8_t, 20>>& rows_as_sent);
  void mask_symbol(int value);

  void cached_record(int index);                                          // 0, index
  void new_record(const Tile4& tile);                                     // 1 0, tile bytes
  void two_row_record(const TileSource& upper, const TileSource& lower);  // 1 1 ...
  void leftover_index(int index);                                         // sweep 2

  void pattern_code(const std::vector<PatternEntry>& list);  // then the closing value 0
  // Codes of one length for the symbols, in the given order.
  void fixed_pattern_code(const std::vector<uint16_t>& symbols);
  void symbol(uint16_t value);
  void raw_nibble(const Nibbles4& nibbles);

  Bytes finish() const { return out_.bytes(); }

 private:
  void tile_bytes(const Tile4& tile);
  void tile_source(const TileSource& source);
  uint8_t header_;
  int index_width_ = 8;
  BitWriter out_;
  std::array<PrefixCode, 16> mask_{};
  std::map<uint16_t, PrefixCode> pattern_;
};

using SymbolKind = vhp::SymbolKind;

// The encoder as the tests drive it: the header given, fixed-width indices, two-row records
// at every other seed and the first symbol family in the given order that fits (none: raw
// nibbles only), so that a test card reaches every record and symbol kind.
struct VhpOptions {
  uint8_t header = kFullHeight | kFourPlanes | kOwnPalette;
  int index_width = 8;
  bool regions = true;       // mark areas of equal tiles as regions
  bool two_row = true;       // use two-row records where they fit (every other seed)
  bool leftovers = true;     // mark isolated cells whose tile the cache has
  int min_region_cells = 2;  // smallest group of equal cells made a region
  std::vector<SymbolKind> kinds = {SymbolKind::kSolid,    SymbolKind::kRegion, SymbolKind::kAbove,
                                   SymbolKind::kCopyLeft, SymbolKind::kSplit,  SymbolKind::kBlend,
                                   SymbolKind::kRecolour};
  // 0: the first kind in `kinds` that codes a nibble is taken. Otherwise the seed of a choice
  // at random among all the symbols of the kinds listed that code it, raw included.
  uint32_t random_symbols = 0;
};

using VhpStats = vhp::EncodeStats;

struct VhpEncoding {
  Bytes file;
  VhpStats stats;
  IndexedPicture expected;  // the pixels and the palette the decoder must give
};

// Encodes a 640-wide picture of 400 rows (header bit 0) or 200, colours below 8 unless the
// header has bit 1. The palette comes from the picture when header bit 2 is set.
VhpEncoding encode_vhp(const IndexedPicture& picture, const VhpOptions& options = {});

// The built-in palettes as the decoder gives them (levels shifted left by 4).
Palette vhp_builtin_palette(bool sixteen_colours);

}  // namespace vhp_test

/*
 * Writes VHP streams in two ways. VhpWriter emits one section or record per call and remembers
 * what later calls depend on: the header bits, the index width and the two prefix codes. The codes
 * must therefore be sent before symbols that use them, and the width before any index.
 * encode_vhp() instead hands a whole picture to the module encoder and returns the file together
 * with the picture expected back from it.
 */
#include "tests/support/vhp_encoder.h"

#include <algorithm>
#include <stdexcept>

namespace vhp_test {

// ---- VhpWriter ---------------------------------------------------------------------------

VhpWriter::VhpWriter(uint8_t header) : header_(header) { out_.put(header, 8); }

// Keeps the high nibble alone: 0xA7 is sent as 0x0A. Use palette_fields() to send field values
// outside 0 to 15.
void VhpWriter::palette(const Palette& palette) {
  std::array<uint8_t, 48> fields{};
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 3; ++c) fields[3 * i + c] = palette[i][c] >> 4;
  palette_fields(fields);
}

void VhpWriter::palette_fields(const std::array<uint8_t, 48>& fields) {
  for (uint8_t field : fields) out_.put(field, 8);
}

// Stored as width - 1 so that 1 to 8 fit in three bits. Until this is called, indices are written
// 8 bits wide.
void VhpWriter::set_index_width(int width) {
  index_width_ = width;
  out_.put(static_cast<uint32_t>(width - 1), 3);
}

// All 16 lengths go out before the first code. Each length has a 4-bit field, so 15 is the limit;
// length 0 leaves a value without a code, and mask_symbol() then refuses it.
void VhpWriter::mask_code(const std::array<int, 16>& lengths,
                          const std::array<uint16_t, 16>& codes) {
  for (int v = 0; v < 16; ++v) out_.put(static_cast<uint32_t>(lengths[v]), 4);
  for (int v = 0; v < 16; ++v) {
    out_.put(codes[v], lengths[v]);
    mask_[v] = {codes[v], static_cast<uint16_t>(lengths[v])};
  }
}

void VhpWriter::fixed_mask_code() {
  std::array<int, 16> lengths;
  std::array<uint16_t, 16> codes;
  for (int v = 0; v < 16; ++v) {
    lengths[v] = 4;
    codes[v] = static_cast<uint16_t>(v);
  }
  mask_code(lengths, codes);
}

void VhpWriter::mask_symbol(int value) {
  const PrefixCode& code = mask_.at(static_cast<std::size_t>(value));
  if (code.length == 0) throw std::logic_error("mask value without a code");
  out_.put(code.code, code.length);
}

// The rows are sent as given, without the XOR step, high nibble first: 40 symbols a row.
void VhpWriter::cell_map_rows(const std::vector<std::array<uint8_t, 20>>& rows_as_sent) {
  for (const auto& row : rows_as_sent) {
    for (uint8_t byte : row) {
      mask_symbol(byte >> 4);
      mask_symbol(byte & 0x0F);
    }
  }
}

void VhpWriter::cell_map(const std::vector<uint8_t>& marks) {
  const int rows = cell_rows();
  std::vector<std::array<uint8_t, 20>> packed(static_cast<std::size_t>(rows));
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < 160; ++c)
      if (marks.at(static_cast<std::size_t>(r) * 160 + c)) packed[r][c / 8] |= 0x80 >> (c % 8);
  std::vector<std::array<uint8_t, 20>> sent = packed;
  // Each row is XORed with the packed row below, not with the sent one, and the last row goes
  // unchanged, so undoing it starts at the bottom. Packed bytes F0, F0, 80 down a column are sent
  // as 00, 70, 80.
  for (int r = 0; r + 1 < rows; ++r)
    for (int b = 0; b < 20; ++b) sent[r][b] = packed[r][b] ^ packed[r + 1][b];
  cell_map_rows(sent);
}

// The fourth byte of the tile is ignored when the header selects three planes.
void VhpWriter::tile_bytes(const Tile4& tile) {
  for (int p = 0; p < (four_planes() ? 4 : 3); ++p) out_.put(tile[p], 8);
}

// One flag bit is enough here, unlike in a record of its own, where a new tile takes the two bits
// 1 0.
void VhpWriter::tile_source(const TileSource& source) {
  if (source.is_new) {
    out_.put(1, 1);
    tile_bytes(source.tile);
  } else {
    out_.put(0, 1);
    out_.put(static_cast<uint32_t>(source.index), index_width_);
  }
}

void VhpWriter::cached_record(int index) {
  out_.put(0, 1);
  out_.put(static_cast<uint32_t>(index), index_width_);
}

void VhpWriter::new_record(const Tile4& tile) {
  out_.put(0b10, 2);
  tile_bytes(tile);
}

void VhpWriter::two_row_record(const TileSource& upper, const TileSource& lower) {
  out_.put(0b11, 2);
  tile_source(upper);
  tile_source(lower);
}

// No flag bit comes first, so the index alone makes up the entry.
void VhpWriter::leftover_index(int index) { out_.put(static_cast<uint32_t>(index), index_width_); }

// Value 0 closes the list, so no entry may use it. Values should also be distinct: emplace() keeps
// the first code for a value, and symbol() writes that one.
void VhpWriter::pattern_code(const std::vector<PatternEntry>& list) {
  for (const PatternEntry& entry : list) {
    out_.put(entry.value, symbol_width());
    out_.put(entry.length, 4);
    out_.put(entry.code, entry.length);
    pattern_.emplace(entry.value, PrefixCode{entry.code, entry.length});
  }
  out_.put(0, symbol_width());
}

// Takes the shortest length that gives each symbol its own code, at least 1 bit. Five symbols get
// 3 bits and the codes 000 to 100 in list order. The 4-bit length field in pattern_code() caps the
// length at 15.
void VhpWriter::fixed_pattern_code(const std::vector<uint16_t>& symbols) {
  int length = 1;
  while ((std::size_t{1} << length) < symbols.size()) ++length;
  std::vector<PatternEntry> list;
  for (std::size_t i = 0; i < symbols.size(); ++i)
    list.push_back({symbols[i], static_cast<uint16_t>(length), static_cast<uint16_t>(i)});
  pattern_code(list);
}

// at() throws std::out_of_range for a value that pattern_code() has not sent.
void VhpWriter::symbol(uint16_t value) {
  const PrefixCode& code = pattern_.at(value);
  out_.put(code.code, code.length);
}

void VhpWriter::raw_nibble(const Nibbles4& nibbles) {
  for (int p = 0; p < (four_planes() ? 4 : 3); ++p) out_.put(nibbles[p], 4);
}

// ---- The whole-picture encoder -----------------------------------------------------------

Palette vhp_builtin_palette(bool sixteen_colours) {
  Palette palette{};
  const vhp::LevelPalette& levels = sixteen_colours ? vhp::kPalette16 : vhp::kPalette8;
  for (std::size_t i = 0; i < kPaletteEntries; ++i)
    for (int c = 0; c < 3; ++c)
      palette[i][c] = static_cast<uint8_t>(levels[i][c] << vhp::kLevelShift);
  return palette;
}

VhpEncoding encode_vhp(const IndexedPicture& picture, const VhpOptions& options) {
  VhpEncoding result;
  result.expected = picture;
  // The file keeps 4-bit levels only.
  for (auto& entry : result.expected.palette)
    for (auto& byte : entry) byte &= 0xF0;
  // Without a palette in the file the picture's own colours are lost, so the built-in palette for
  // the header's plane count is expected instead.
  if (!(options.header & kOwnPalette))
    result.expected.palette = vhp_builtin_palette(options.header & kFourPlanes);

  vhp::EncodeOptions encode;
  encode.header = options.header;
  encode.index_width = options.index_width;
  encode.regions = options.regions;
  encode.two_row =
      options.two_row ? vhp::TwoRowRecords::kEveryOtherSeed : vhp::TwoRowRecords::kNever;
  encode.leftovers = options.leftovers;
  encode.min_region_cells = options.min_region_cells;
  encode.kinds = options.kinds;
  encode.first_fit = true;
  encode.random_symbols = options.random_symbols;
  // Longest codes first, so the decoder's sort has work to do.
  encode.longest_codes_first = true;
  // Passes the reduced or built-in palette rather than the picture's, so the encoder and the
  // expected result agree on the colours.
  SourcePicture source{picture.width, picture.height, picture.pixels.data(),
                       result.expected.palette};
  const std::string problem = vhp::encode(source, encode, result.file, &result.stats);
  if (!problem.empty()) throw std::invalid_argument(problem);
  return result;
}

}  // namespace vhp_test

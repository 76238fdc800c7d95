// The VHP encoder: a picture of one colour index per pixel into a VHP stream that vhp.cpp
// decodes back to exactly that picture.
//
// It uses every means the format has to make the file small: flat and dithered areas become
// flood-filled regions (4 x 2 tiles, or 4 x 4 two-row units where a dither repeats every four
// rows), tiles already sent come from the colour cache, isolated cells whose tile is cached
// cost one index, and every other cell is coded by the cheapest pattern symbol that gives its
// pixels (blends and recolours are looked for only where no copy of a whole nibble does),
// under prefix codes built from what the picture needs. A picture of at most 8
// colours uses the 8-colour mode, and a palette whose entries in use equal the
// built-in one's is not written.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "front/source_picture.h"
#include "vhp/vhp_format.h"

namespace vhp {

// An MSB-first bit writer.
class BitWriter {
 public:
  void put(uint32_t value, int bits);  // the low `bits` bits, most significant first
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::size_t bit_count() const { return bytes_.size() * 8 - static_cast<std::size_t>(8 - used_); }

 private:
  std::vector<uint8_t> bytes_;
  int used_ = 8;  // bits used in the last byte
};

struct PrefixCode {
  uint16_t code = 0;
  uint16_t length = 0;
};

// Huffman code lengths of at most `max_length` bits for the given counts; unused symbols get
// 0, a lone symbol gets 1.
std::vector<int> code_lengths(const std::vector<uint64_t>& counts, int max_length);
// Canonical codes for the lengths (0 stays unused): prefix-free, so the decoder's order of
// the entries never matters.
std::vector<PrefixCode> canonical_codes(const std::vector<int>& lengths);

// Families of pattern symbols.
enum class SymbolKind { kSolid, kRegion, kAbove, kCopyLeft, kSplit, kBlend, kRecolour, kRaw };

enum class TwoRowRecords {
  kNever,
  kWherePatterned,  // for areas whose tiles alternate from one cell row to the next
  kEveryOtherSeed,  // every other seed whose cell below is in its region too (tests use it)
};

// How to encode. The defaults make the smallest file; the others let the tests steer the
// encoder into each part of the format.
struct EncodeOptions {
  int header = -1;      // -1: chosen from the picture; else this header byte as it is
  int index_width = 0;  // 0: the fewest bits that reach every cached tile used; else 1 to 8
  bool regions = true;  // areas of equal tiles as regions
  TwoRowRecords two_row = TwoRowRecords::kWherePatterned;
  bool leftovers = true;     // isolated cells whose tile the cache holds cost one index
  int min_region_cells = 2;  // smallest area made a region
  // The families allowed. With first_fit the first family in this order that gives a
  // nibble's pixels is taken (none: raw nibbles only); otherwise the cheapest symbol.
  std::vector<SymbolKind> kinds = {SymbolKind::kSolid,    SymbolKind::kRegion, SymbolKind::kAbove,
                                   SymbolKind::kCopyLeft, SymbolKind::kSplit,  SymbolKind::kBlend,
                                   SymbolKind::kRecolour};
  bool first_fit = false;
  // Not 0: each nibble takes a symbol picked at random, from this seed, among all those of
  // the allowed families that give its pixels (raw included), whatever they cost: a stream
  // of every kind in no order, for tests and benchmarks.
  uint32_t random_symbols = 0;
  bool longest_codes_first = false;  // order of the pattern code list; decoding is the same
};

struct EncodeStats {
  int cached_records = 0, new_records = 0, two_row_records = 0, leftovers = 0;
  std::map<SymbolKind, int> symbols;
  int pattern_cells = 0;
  uint8_t header = 0;
};

// "" when the picture can be a VHP file, else what does not fit and how to make it fit:
// 640 x 400 or 640 x 200, colour indices 0 to 15, palette bytes of 4-bit levels (v * 16).
std::string check_fit(const SourcePicture& picture);

// Encodes into `out` (replacing what it held). Returns "" on success, else check_fit's
// message (or, with a header given in the options, why the picture does not fit it).
std::string encode(const SourcePicture& picture, std::vector<uint8_t>& out);
std::string encode(const SourcePicture& picture, const EncodeOptions& options,
                   std::vector<uint8_t>& out, EncodeStats* stats = nullptr);

}  // namespace vhp

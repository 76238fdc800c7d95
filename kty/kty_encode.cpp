#include "kty/kty_encode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace kty {

namespace {

constexpr uint64_t kEveryPixel = 0x0101010101010101ull;

// A cell pattern as a number: file byte k in bits 8k to 8k + 7.
using Pattern = uint64_t;

// A cell is in one of the groups (by their order in the file) or in the tail.
constexpr int kTail = -1;
static_assert(kCellCount <= INT16_MAX);

// A rectangle grows over cells it may cover as long as it keeps finding cells it must, and
// gives up after this many columns or rows without one.
constexpr int kMostEmptySteps = 4;

struct Group {
  Pattern pattern = 0;
  std::vector<int> cells;  // grid order
  int order = kTail;
};

struct Encoder {
  const SourcePicture& picture;
  const EncodeOptions& options;
  int cell_rows;
  bool tall;
  std::vector<Pattern> patterns;  // per cell
  // Per cell. A picture has at most kCellCount patterns and groups, so 16 bits hold them.
  std::vector<int16_t> group_of;
  std::vector<Group> groups;
  std::vector<int16_t> order_of;  // per cell: its group's order, kTail for the tail
  std::vector<uint8_t> open;      // per cell: in the group being written and not yet covered

  Encoder(const SourcePicture& p, const EncodeOptions& o)
      : picture(p),
        options(o),
        cell_rows(p.height / kGridRows),
        tall(cell_rows == kTallCellRows),
        patterns(kCellCount, 0),
        group_of(kCellCount, 0),
        order_of(kCellCount, kTail),
        open(kCellCount, 0) {
    // Each pixel row gives one mask per plane and cell. Eight pixels (two cells) at a time:
    // with pixel i in byte i of a word, bit p of every pixel is masked out and gathered by one
    // multiplication (pixel i's bit at 8 i lands in bit 63 - i), the left cell in the high
    // nibble of the result.
    for (int y = 0; y < p.height; ++y) {
      const uint8_t* line = p.indices + static_cast<std::size_t>(y) * kWidth;
      const int row = y / cell_rows, r = y % cell_rows;
      const int shift = 8 * (r / 2 * kPatternPlanes) + (r % 2 == 0 ? 4 : 0);
      Pattern* cells = &patterns[static_cast<std::size_t>(row * kGridColumns)];
      for (int x = 0; x < kGridColumns; x += 2) {
        const uint8_t* px = line + 4 * x;
        uint64_t word = 0;
        if constexpr (std::endian::native == std::endian::little) {
          std::memcpy(&word, px, sizeof word);
        } else {
          for (int i = 0; i < 8; ++i) word |= static_cast<uint64_t>(px[i]) << (8 * i);
        }
        Pattern left = 0, right = 0;
        for (int plane = 0; plane < kPatternPlanes; ++plane) {
          const uint64_t bits = (word >> plane) & kEveryPixel;
          const unsigned masks = static_cast<unsigned>((bits * 0x8040201008040201ull) >> 56);
          left |= static_cast<Pattern>(masks >> 4) << (8 * plane);
          right |= static_cast<Pattern>(masks & 0x0F) << (8 * plane);
        }
        cells[x] |= left << shift;
        cells[x + 1] |= right << shift;
      }
    }
  }

  int pattern_bytes(Pattern pattern) const {
    if (!tall) return kShortPatternBytes;
    return repeats(pattern) ? kShortPatternBytes : kTallPatternBytes;
  }
  static bool repeats(Pattern pattern) { return (pattern & 0xFFFFFF) == (pattern >> 24); }
  int tail_bytes() const { return tall ? kTallPatternBytes : kShortPatternBytes; }

  struct Cover {
    int x0, y0, x1, y1;
    int cells;  // cells it must cover that it does
  };

  // The greedy cover of one group's cells: from each one not yet covered, the rectangle that
  // covers more of them of two, one grown right and then down, one down and then right, each
  // over the cells `may` allows. Calls `emit` for each rectangle and returns the bytes the
  // records take, the two list ends included.
  template <typename May, typename Emit>
  int cover(const Group& group, May may, Emit emit) {
    for (int cell : group.cells) open[static_cast<std::size_t>(cell)] = 1;
    auto must = [&](int x, int y) {
      return open[static_cast<std::size_t>(y * kGridColumns + x)] != 0;
    };
    auto count = [&](int x0, int y0, int x1, int y1) {
      int n = 0;
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) n += must(x, y);
      return n;
    };
    // Grows [x0, x1] x [y0, y1] along one axis while every cell of the new line may be
    // covered, and ends it at the last line that held a cell it must cover.
    auto grow = [&](Cover& c, bool across) {
      int last = across ? c.x1 : c.y1;
      for (int empty = 0; empty < kMostEmptySteps;) {
        const int next = (across ? c.x1 : c.y1) + 1;
        if (next >= (across ? kGridColumns : kGridRows)) break;
        bool allowed = true, needed = false;
        if (across) {
          for (int y = c.y0; y <= c.y1 && allowed; ++y)
            allowed = may(next, y), needed |= must(next, y);
        } else {
          for (int x = c.x0; x <= c.x1 && allowed; ++x)
            allowed = may(x, next), needed |= must(x, next);
        }
        if (!allowed) break;
        (across ? c.x1 : c.y1) = next;
        if (needed) {
          last = next;
          empty = 0;
        } else {
          ++empty;
        }
      }
      (across ? c.x1 : c.y1) = last;
    };
    int bytes = 2;  // the ends of the two lists
    for (int cell : group.cells) {
      const int x0 = cell % kGridColumns, y0 = cell / kGridColumns;
      if (!must(x0, y0)) continue;
      Cover wide{x0, y0, x0, y0, 0}, high = wide;
      grow(wide, true);
      grow(wide, false);
      grow(high, false);
      grow(high, true);
      wide.cells = count(wide.x0, wide.y0, wide.x1, wide.y1);
      high.cells = count(high.x0, high.y0, high.x1, high.y1);
      const Cover& best = high.cells > wide.cells ? high : wide;
      for (int y = best.y0; y <= best.y1; ++y)
        for (int x = best.x0; x <= best.x1; ++x)
          open[static_cast<std::size_t>(y * kGridColumns + x)] = 0;
      const bool one_column = best.x1 == best.x0, one_row = best.y1 == best.y0;
      bytes += one_column && one_row     ? kPointBytes
               : (one_column || one_row) ? kRunBytes
                                         : kRectangleBytes;
      emit(best);
    }
    return bytes;
  }

  // The group of each pattern, by open addressing: twice as many slots as there are cells.
  static constexpr int kSlotBits = 15;
  static_assert((1 << kSlotBits) >= 2 * kCellCount);
  std::vector<int16_t> slots = std::vector<int16_t>(std::size_t{1} << kSlotBits, -1);

  int group_for(Pattern pattern) {
    std::size_t slot =
        static_cast<std::size_t>((pattern * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
    for (;;) {
      int16_t& entry = slots[slot];
      if (entry < 0) {
        entry = static_cast<int16_t>(groups.size());
        groups.push_back({pattern, {}, kTail});
        return entry;
      }
      if (groups[static_cast<std::size_t>(entry)].pattern == pattern) return entry;
      slot = (slot + 1) & ((std::size_t{1} << kSlotBits) - 1);
    }
  }

  void encode(std::vector<uint8_t>& out) {
    // Neighbouring cells mostly share their pattern, so the last one is tried first.
    int last = -1;
    for (int cell = 0; cell < kCellCount; ++cell) {
      const Pattern pattern = patterns[static_cast<std::size_t>(cell)];
      const int g = last >= 0 && groups[static_cast<std::size_t>(last)].pattern == pattern
                        ? last
                        : group_for(pattern);
      groups[static_cast<std::size_t>(g)].cells.push_back(cell);
      group_of[static_cast<std::size_t>(cell)] = g;
      last = g;
    }

    // Which patterns become groups: alone, their records must cost less than their cells'
    // tail patterns.
    std::vector<int> chosen;
    for (int g = 0; g < static_cast<int>(groups.size()); ++g) {
      const Group& group = groups[static_cast<std::size_t>(g)];
      const int cells = static_cast<int>(group.cells.size());
      bool wanted = false;
      if (!options.groups) {
        wanted = false;
      } else if (options.min_cells > 0) {
        wanted = cells >= options.min_cells;
      } else if (cells > 1) {
        const int records = cover(
            group,
            [&](int x, int y) {
              return group_of[static_cast<std::size_t>(y * kGridColumns + x)] == g;
            },
            [](const Cover&) {});
        wanted = 1 + pattern_bytes(group.pattern) + records < cells * tail_bytes();
      }
      if (wanted) chosen.push_back(g);
    }
    // A 400-row picture needs a group with a non-zero mode, or it would decode as 200 rows.
    if (tall && chosen.empty()) {
      int largest = 0;
      for (int g = 1; g < static_cast<int>(groups.size()); ++g)
        if (groups[static_cast<std::size_t>(g)].cells.size() >
            groups[static_cast<std::size_t>(largest)].cells.size())
          largest = g;
      chosen.push_back(largest);
    }
    std::stable_sort(chosen.begin(), chosen.end(), [&](int a, int b) {
      return groups[static_cast<std::size_t>(a)].cells.size() >
             groups[static_cast<std::size_t>(b)].cells.size();
    });
    for (std::size_t k = 0; k < chosen.size(); ++k) {
      Group& group = groups[static_cast<std::size_t>(chosen[k])];
      group.order = static_cast<int>(k);
      for (int cell : group.cells) order_of[static_cast<std::size_t>(cell)] = group.order;
    }

    out.clear();
    std::vector<std::array<uint8_t, 2>> points;
    for (int g : chosen) {
      const Group& group = groups[static_cast<std::size_t>(g)];
      const int bytes = pattern_bytes(group.pattern);
      out.push_back(!tall                         ? kShortCellMode
                    : bytes == kShortPatternBytes ? kRepeatMode
                                                  : kSixByteMode);
      for (int k = 0; k < bytes; ++k) out.push_back(static_cast<uint8_t>(group.pattern >> (8 * k)));
      // Its own cells and those of the groups after it, which paint over it.
      points.clear();
      cover(
          group,
          [&](int x, int y) {
            return order_of[static_cast<std::size_t>(y * kGridColumns + x)] >= group.order;
          },
          [&](const Cover& c) {
            const unsigned start = static_cast<unsigned>(c.y0 * kGridColumns + c.x0);
            const uint8_t high = static_cast<uint8_t>((start >> 8) & (kStartPositionMask >> 8));
            const uint8_t low = static_cast<uint8_t>(start & 0xFF);
            if (c.x1 == c.x0 && c.y1 == c.y0) {
              points.push_back({static_cast<uint8_t>(c.x0), static_cast<uint8_t>(c.y0)});
            } else if (c.x1 == c.x0) {
              out.insert(out.end(), {static_cast<uint8_t>(kColumnRunBit | high), low,
                                     static_cast<uint8_t>(c.y1)});
            } else if (c.y1 == c.y0) {
              out.insert(out.end(), {static_cast<uint8_t>(kRowRunBit | high), low,
                                     static_cast<uint8_t>(c.x1)});
            } else {
              out.insert(out.end(),
                         {high, low, static_cast<uint8_t>(c.x1), static_cast<uint8_t>(c.y1)});
            }
          });
      out.push_back(kEndByte);
      for (const auto& point : points) out.insert(out.end(), point.begin(), point.end());
      out.push_back(kEndByte);
    }
    out.push_back(kEndByte);
    // The tail: every cell no group covered, in the final mode's pattern size.
    for (int cell = 0; cell < kCellCount; ++cell) {
      if (order_of[static_cast<std::size_t>(cell)] != kTail) continue;
      const Pattern pattern = patterns[static_cast<std::size_t>(cell)];
      for (int k = 0; k < tail_bytes(); ++k)
        out.push_back(static_cast<uint8_t>(pattern >> (8 * k)));
    }
  }
};

}  // namespace

std::string check_fit(const SourcePicture& picture) {
  if (picture.width != kWidth || (picture.height != kShortHeight && picture.height != kTallHeight))
    return "a KTY picture is 640 x 200 or 640 x 400, not " + std::to_string(picture.width) + " x " +
           std::to_string(picture.height) +
           "; crop or scale it to one of these sizes (a 640 x 400 picture whose rows come in "
           "identical pairs can be halved to 640 x 200)";
  const std::size_t pixels = static_cast<std::size_t>(picture.width) * picture.height;
  uint8_t bits = 0;
  for (std::size_t i = 0; i < pixels; ++i) bits |= picture.indices[i];
  if (bits >= kColours)
    return "a KTY picture has at most 8 colours, the fixed ones; map the colours to the "
           "nearest of them";
  // Only the entries the pixels use must be the fixed ones; they are looked for only when
  // some entry is not.
  bool fixed = true;
  for (std::size_t i = 0; i < kColours; ++i) fixed = fixed && picture.palette[i] == kPalette[i];
  if (!fixed) {
    std::array<bool, kColours> used{};
    for (std::size_t i = 0; i < pixels; ++i) used[picture.indices[i]] = true;
    for (std::size_t i = 0; i < kColours; ++i)
      if (used[i] && picture.palette[i] != kPalette[i])
        return "a KTY picture has only the fixed palette (black, blue, red, magenta, green, "
               "cyan, yellow, white at level 240 in that order); map the colours to the "
               "nearest of them";
  }
  return "";
}

std::string encode(const SourcePicture& picture, std::vector<uint8_t>& out) {
  return encode(picture, EncodeOptions{}, out);
}

std::string encode(const SourcePicture& picture, const EncodeOptions& options,
                   std::vector<uint8_t>& out) {
  if (std::string problem = check_fit(picture); !problem.empty()) return problem;
  Encoder encoder(picture, options);
  encoder.encode(out);
  return "";
}

}  // namespace kty

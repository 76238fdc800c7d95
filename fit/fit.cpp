/*
 * Reduces colours and rows to a narrower form, keeping no state between calls. map_to_palette runs
 * nearest_entry over a pixel array, while level_of and halve_rows each stand alone. Callers supply
 * arrays large enough for the counts they pass, as nothing here checks them.
 */
#include "fit/fit.h"

#include <cstring>

namespace fit {

namespace {

constexpr int kLevels = 16;
constexpr int kStretch = 17;  // 255 / 15: a level v as a full-range component
constexpr int kDecoded = 16;  // a level v as the decoders store it
constexpr int kMaxLevel = kLevels - 1;

}  // namespace

uint8_t level_of(uint8_t component, bool& exact) {
  // Up to 255 only 0 is a multiple of both 17 and 16, so the order of these tests cannot change a
  // level: 240 fails here and gives 15 below.
  if (component % kStretch == 0) return static_cast<uint8_t>(component / kStretch);
  if (component % kDecoded == 0) return static_cast<uint8_t>(component / kDecoded);
  exact = false;
  // Adding 8 before dividing rounds to nearest: 100 gives 108 / 17 = 6, shown as 102.
  const int level = (component + kStretch / 2) / kStretch;
  return static_cast<uint8_t>(level > kMaxLevel ? kMaxLevel : level);
}

std::size_t nearest_entry(const Rgb& colour, const Rgb* palette, std::size_t entries) {
  std::size_t best = 0;
  // Negative means no entry measured yet; with no entries the result is 0, which indexes nothing.
  long best_distance = -1;
  for (std::size_t i = 0; i < entries; ++i) {
    long distance = 0;
    for (int c = 0; c < 3; ++c) {
      const long d = static_cast<long>(colour[c]) - palette[i][c];
      distance += d * d;
    }
    if (best_distance < 0 || distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

std::size_t map_to_palette(const uint8_t* rgb, std::size_t pixels, const Rgb* palette,
                           std::size_t entries, uint8_t* indices) {
  std::size_t changed = 0;
  // Pictures have few colours: the last colour looked up is usually the next one too.
  Rgb last{};
  std::size_t last_index = 0;
  // Without this flag a first black pixel would match the zeroed `last` and skip its lookup.
  bool have_last = false;
  for (std::size_t i = 0; i < pixels; ++i) {
    const Rgb colour = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
    if (!have_last || colour != last) {
      last = colour;
      last_index = nearest_entry(colour, palette, entries);
      have_last = true;
    }
    indices[i] = static_cast<uint8_t>(last_index);
    // The test for zero entries comes first so that palette[0] is not read from an empty palette.
    if (entries == 0 || palette[last_index] != colour) ++changed;
  }
  return changed;
}

// `width` counts bytes, so prepare_picture passes four per pixel for its 32-bit indices.
int halve_rows(int width, int height, const uint8_t* indices, std::vector<uint8_t>& out) {
  const std::size_t row = static_cast<std::size_t>(width);
  // Every pair is compared before `out` is resized, which keeps it untouched on a mismatch.
  for (int y = 1; y < height; y += 2)
    if (std::memcmp(indices + row * static_cast<std::size_t>(y - 1),
                    indices + row * static_cast<std::size_t>(y), row) != 0)
      return y;
  out.resize(row * static_cast<std::size_t>(height / 2));
  for (int y = 0; y < height / 2; ++y)
    std::memcpy(out.data() + row * static_cast<std::size_t>(y),
                indices + row * static_cast<std::size_t>(2 * y), row);
  return -1;
}

}  // namespace fit

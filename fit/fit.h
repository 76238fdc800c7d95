// Making a picture fit what a format can hold, for the tools that encode: 8-bit colour
// components to 4-bit levels, colours to the nearest of an allowed palette, and a 640 x 400
// picture of doubled rows back to 640 x 200. Pure functions over caller-owned memory; they
// know no format.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fit {

using Rgb = std::array<uint8_t, 3>;

// The 4-bit level of an 8-bit component. v * 17 (as a PNG of 4-bit levels scales them) and
// v * 16 (as the decoders store them) both give v exactly; any other value is rounded to the
// nearest v * 17 and `exact` is set to false (it is never set to true).
uint8_t level_of(uint8_t component, bool& exact);

// The index of the palette entry nearest to `colour` (smallest sum of squared differences,
// the first of equals).
std::size_t nearest_entry(const Rgb& colour, const Rgb* palette, std::size_t entries);

// Gives each of `pixels` colours (3 bytes each, red, green, blue) the index of its nearest
// palette entry. Returns the number of pixels whose colour is not exactly that entry.
std::size_t map_to_palette(const uint8_t* rgb, std::size_t pixels, const Rgb* palette,
                           std::size_t entries, uint8_t* indices);

// Halves a picture whose rows come in identical pairs (rows 2 y and 2 y + 1 equal) into
// `out`, one row of each pair. Returns -1 on success, else the first odd row that differs
// from the row above it (and leaves `out` alone). The height must be even.
int halve_rows(int width, int height, const uint8_t* indices, std::vector<uint8_t>& out);

}  // namespace fit

// The picture record that every decoder fills and every writer reads.
//
// A picture is held as four one-bit planes plus a 16-entry palette. Each plane block is
// 32768 zero-filled bytes laid out as the display memory was: 80 bytes per pixel row, row r
// at byte 80 * r, and within a byte bit 7 is the leftmost of its eight pixels. Plane k holds
// bit k of every pixel's colour index, so index = p3 * 8 + p2 * 4 + p1 * 2 + p0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr std::size_t kPlaneCount = 4;
constexpr std::size_t kPlaneBytes = 32768;
constexpr int kPlaneRowBytes = 80;
constexpr int kMaxWidth = 640;
constexpr std::size_t kPaletteEntries = 16;

struct Picture {
  int16_t width;
  int16_t height;
  int16_t aspect_x;  // 0 when no aspect is given
  int16_t aspect_y;
  int16_t origin_x;   // plane column of the left edge; only a multiple of 8 takes effect
  int16_t origin_y;   // plane row of the top row
  int16_t pmt_extra;  // carried into the PMT header unchanged
  std::array<std::array<uint8_t, 3>, kPaletteEntries> palette;  // red, green, blue
  std::array<uint8_t*, kPlaneCount> planes;
};

// Obtains one zero-filled block of the given size, or null.
using BlockSource = void* (*)(std::size_t bytes);
void* obtain_zeroed_block(std::size_t bytes);

// Clears the record and attaches four zero-filled plane blocks. Returns 0 when all four were
// obtained, -1 when any is missing (those obtained stay attached).
int16_t picture_alloc(Picture& picture, BlockSource obtain = obtain_zeroed_block);

// Releases the four blocks and clears the record. Always returns 0.
int16_t picture_free(Picture& picture);

// Expands 8 * (count / 8) pixels of plane row y, starting at column x rounded down to a
// multiple of 8, into one colour index (0 to 15) per byte of dest.
void plane_row_to_indices(const Picture& picture, int16_t x, int16_t y, int16_t count,
                          uint8_t* dest);

// Pixels twice (or more) as tall as wide: aspect_y / aspect_x >= 2 in truncating division.
bool has_tall_pixels(const Picture& picture);

// True when every row a writer reads lies inside the plane blocks and a row fits the
// 640-byte row buffer: width a multiple of 8 from 8 to 640, rows inside the blocks.
bool picture_within_limits(const Picture& picture);

// The MAKI decoder's context and its steps, open to the tests; the program uses only
// maki::load_picture (maki.h).
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "front/picture.h"
#include "maki/maki_format.h"

namespace maki {

using Palette = std::array<std::array<uint8_t, 3>, kPaletteEntries>;
using PackedRow = std::array<uint8_t, kPackedRowBytes>;
// Map row j, bit 7 - u of byte x: packed byte 8x + u of band row j is stored.
using PresenceMap = std::array<std::array<uint8_t, kMapColumns>, kBandRows>;

// Obtains an uncleared heap block, or null; the block is released with std::free.
using ObtainBlock = void* (*)(std::size_t bytes);
// One direct read request on a file descriptor, as POSIX read(2) makes it.
using ReadDirect = ssize_t (*)(int fd, void* dest, std::size_t count);
// The system's read(2) behind that type (the Windows C runtime's read counts in unsigned int).
ssize_t read_descriptor(int fd, void* dest, std::size_t count);

// Everything one decoding needs. Whatever is still open or held when the context goes
// (after a failure) is closed and released then.
struct MakiDecoder {
  std::FILE* input_file = nullptr;
  std::array<uint8_t*, kPlaneCount> target_planes{};
  uint16_t xor_distance = 0;  // 2 for "MAKI01A", 4 for "MAKI01B"
  uint16_t flag_b_size = 0;
  uint16_t pixel_a_size = 0;
  uint16_t pixel_b_size = 0;
  uint8_t* flag_b = nullptr;      // flag_b_size bytes
  uint16_t flag_b_pos = 0;        // next unread byte of flag_b
  uint8_t* pixel_data = nullptr;  // max(pixel_a_size, pixel_b_size) bytes: A, then B
  uint16_t pixel_limit = 0;       // valid bytes now in pixel_data
  uint16_t pixel_pos = 0;         // next unread byte of pixel_data

  // Bytes in memory in the place of the file: the next unread one and how many are left.
  bool from_memory = false;
  const uint8_t* memory = nullptr;
  std::size_t memory_left = 0;

  // Where the stream blocks and the reads come from; the tests put their own here.
  ObtainBlock obtain_block = std::malloc;
  ReadDirect read_direct = read_descriptor;

  MakiDecoder() = default;
  MakiDecoder(const MakiDecoder&) = delete;
  MakiDecoder& operator=(const MakiDecoder&) = delete;
  ~MakiDecoder();
};

// Every failure below throws DecodeError with the message the user sees.

// Reads `count` bytes into `dest`; the bytes the file does not supply are zero.
void maki_read(MakiDecoder& decoder, uint8_t* dest, uint16_t count);
void maki_read_header(MakiDecoder& decoder, Palette& palette);
void maki_alloc_streams(MakiDecoder& decoder);
void maki_free_streams(MakiDecoder& decoder);
void maki_decode(MakiDecoder& decoder);

uint16_t maki_next_flag_b(MakiDecoder& decoder);
uint8_t maki_next_pixel(MakiDecoder& decoder);
void maki_put_high_nibbles(PresenceMap& map, int column, uint16_t word);
void maki_put_low_nibbles(PresenceMap& map, int column, uint16_t word);
void maki_store_row(MakiDecoder& decoder, const PackedRow& packed_row, int16_t row);

// load_picture over a context the caller prepared (its obtain_block and read_direct).
int16_t maki_load(MakiDecoder& decoder, Picture& picture, const char* path);

}  // namespace maki

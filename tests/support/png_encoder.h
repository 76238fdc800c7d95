// PNG writer and chunk reader for the PNG tests, written from the format description and
// sharing no code with png/: every colour type and bit depth, Adam7 interlacing, every filter
// type, any extra chunks. The rows are deflated as stored blocks and the checksums computed
// here, so a reader is tested on files that no library of ours has produced.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/files.h"

struct PngSamples {
  int width = 0;
  int height = 0;
  int colour_type = 0;  // 0 grey, 2 RGB, 3 indexed, 4 grey + alpha, 6 RGBA
  int bit_depth = 8;
  // channels (1, 3, 1, 2, 4 by colour type) samples a pixel, row after row, each below
  // 2^bit_depth.
  std::vector<uint16_t> samples{};
  std::vector<std::array<uint8_t, 3>> palette{};  // written as PLTE when not empty
  Bytes trns{};                                   // written as tRNS when not empty
  bool interlaced = false;
};

struct PngChunk {
  std::string type;
  Bytes data;
};

struct PngOptions {
  // Filter type of each row in turn: 0 to 4, or 5 to cycle through all five.
  int filter = 5;
  std::size_t idat_size = 0;      // split the zlib stream into IDAT chunks of this size; 0: one
  std::vector<PngChunk> extra{};  // written between PLTE/tRNS and the first IDAT
};

int png_channels(int colour_type);
Bytes encode_png(const PngSamples& picture, const PngOptions& options = {});

// One chunk: length, type, data, CRC.
Bytes png_chunk(const std::string& type, const Bytes& data);
// The chunks of a PNG file in order, the signature skipped; stops at the end or at a chunk
// that does not fit.
std::vector<PngChunk> png_chunks(const Bytes& file);

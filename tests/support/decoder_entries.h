// Both entries of every decoder, by format: for the tests and benchmarks that hold the file
// entry and the memory entry side by side. Header only, so that only what links the decoders
// includes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "blk/blk.h"
#include "front/decode_error.h"
#include "front/picture.h"
#include "kty/kty.h"
#include "maki/maki.h"
#include "planar.h"
#include "vhp/vhp.h"

struct DecoderEntries {
  planar_format format;
  const char* extension;  // of the examples: examples/testcard.<extension>
  const char* corpus;     // the fuzz target's name, its seed corpus's folder
  int16_t (*load)(Picture&, const char*);
  DecodeResult (*decode)(Picture&, const uint8_t*, std::size_t);
};

// In the order of planar_format, from PLANAR_VHP.
inline constexpr DecoderEntries kDecoderEntries[] = {
    {PLANAR_VHP, "vhp", "vhp", vhp::load_picture, vhp::decode_memory},
    {PLANAR_MAKI, "mki", "maki", maki::load_picture, maki::decode_memory},
    {PLANAR_KTY, "kty", "kty", kty::load_picture, kty::decode_memory},
    {PLANAR_BLK, "blk", "blk", blk::load_picture, blk::decode_memory},
};

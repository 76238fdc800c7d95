// Decoding helpers for the VHP tests: a decoder context opened on given bytes, and a whole
// file decoded into a picture with its failure message caught. Header only: it reaches into
// the decoder, which only the test binary links.
#pragma once

#include <memory>
#include <string>

#include "front/decode_error.h"
#include "tests/support/files.h"
#include "tests/support/pictures.h"
#include "vhp/vhp.h"
#include "vhp/vhp_decoder.h"

namespace vhp_test {

// A decoder context reading `bytes`, drawing into its own planes.
struct OpenDecoder {
  TempDir dir;
  PictureBox box;
  std::unique_ptr<vhp::VhpDecoder> d = std::make_unique<vhp::VhpDecoder>();

  explicit OpenDecoder(const Bytes& bytes, int cell_rows = 200, bool four_planes = true) {
    write_file(dir / "in.vhp", bytes);
    vhp::open_input(*d, (dir / "in.vhp").c_str());
    d->target_planes = box.picture.planes;
    d->cell_rows = static_cast<int16_t>(cell_rows);
    d->four_planes = four_planes ? 1 : 0;
    d->symbol_width = four_planes ? 10 : 9;
    d->cache.count = 1;
  }
  uint8_t map(int col, int row) const { return d->cell_map[row * 160 + col]; }
};

// Decodes a whole file into `box`; returns the failure message, empty on success.
inline std::string decode_bytes(const Bytes& file, PictureBox& box) {
  TempDir dir;
  write_file(dir / "in.vhp", file);
  try {
    vhp::load_picture(box.picture, (dir / "in.vhp").c_str());
  } catch (const DecodeError& error) {
    return error.message;
  }
  return {};
}

}  // namespace vhp_test

// For the project's own tools above the library: a decode that leaves the picture in the four
// one-bit planes of a picture record, as the four programs' writers read it, instead of one
// colour index per pixel. The writers then take it as it is, and a 4-bit PNG is packed from
// the planes directly. Not part of the installed interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "front/picture.h"
#include "planar.h"

namespace planar_core {

struct BlockFree {
  void operator()(uint8_t* block) const;
};

// A picture record and its four plane blocks, kept from picture to picture so that a batch
// maps them once.
struct PlaneStore {
  std::unique_ptr<uint8_t, BlockFree> storage;  // four blocks of kPlaneBytes, one allocation
  Picture picture{};
};

// Decodes `size` bytes at `data` as `format` into store.picture, which a decoder receives as a
// program's does: a cleared record with four zero-filled planes. 0, or a status of planar.h.
// After a failure the record's contents are unspecified.
int decode_planes(planar_format format, const void* data, std::size_t size, PlaneStore& store);

}  // namespace planar_core

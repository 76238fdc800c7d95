#include "tests/support/blk_encoder.h"

Bytes encode_blk(const IndexedPicture& picture) {
  Bytes file;
  for (const auto& entry : picture.palette) {
    file.push_back(entry[2] >> 4);  // blue
    file.push_back(entry[0] >> 4);  // red
    file.push_back(entry[1] >> 4);  // green
  }
  for (const auto& plane : planes_of(picture)) file.insert(file.end(), plane.begin(), plane.end());
  return file;
}

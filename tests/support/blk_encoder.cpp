/*
 * Encodes a test picture as BLK bytes through the module encoder, and turns a message from it into
 * std::invalid_argument.
 */
#include "tests/support/blk_encoder.h"

#include <stdexcept>

#include "blk/blk_encode.h"

Bytes encode_blk(const IndexedPicture& picture) {
  SourcePicture source{picture.width, picture.height, picture.pixels.data(), picture.palette};
  // 0x37 becomes 0x30.
  for (auto& entry : source.palette)
    for (auto& byte : entry) byte &= 0xF0;
  Bytes file;
  if (const std::string problem = blk::encode(source, file); !problem.empty())
    throw std::invalid_argument(problem);
  return file;
}

// BLK: an uncompressed dump of a 640 x 400, 16-colour picture as the display memory held it.
//
//   offset          size    contents
//   0               48      palette: 16 entries of blue, red, green; a level is the low
//                           4 bits of its byte (0 to 15), the high 4 bits mean nothing
//   48              32000   plane 0: 400 rows of 80 bytes, bit 7 the leftmost pixel
//   48 + 32000      32000   plane 1
//   48 + 2 * 32000  32000   plane 2
//   48 + 3 * 32000  32000   plane 3
//
// No header, no magic, no length. Anything past the four planes is never read, and a file
// that ends early is still a picture: whatever it does not supply stays zero.
#include "blk/blk.h"
#include "blk/blk_format.h"

#include <cstdio>
#include <cstring>

namespace blk {

namespace {

struct FileCloser {
  std::FILE* file;
  ~FileCloser() { std::fclose(file); }
};

}  // namespace

namespace {

// The palette bytes are read straight into place and converted there.
void convert_palette(Picture& picture) {
  for (auto& entry : picture.palette) {
    const uint8_t blue = entry[0], red = entry[1], green = entry[2];
    entry = {static_cast<uint8_t>(red << 4), static_cast<uint8_t>(green << 4),
             static_cast<uint8_t>(blue << 4)};
  }
}

}  // namespace

int16_t load_picture(Picture& picture, const char* path) {
  picture.width = 640;
  picture.height = 400;

  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return -1;
  const FileCloser closer{file};

  // Only the error indicator is tested after each read: an early end of the file is not a
  // failure.
  std::fread(picture.palette.data()->data(), 1, kPaletteBytes, file);
  if (std::ferror(file)) return -1;
  convert_palette(picture);

  for (uint8_t* plane : picture.planes) {
    std::fread(plane, 1, kPlaneDataBytes, file);
    if (std::ferror(file)) return -1;
  }
  return 0;
}

DecodeResult decode_memory(Picture& picture, const uint8_t* data, std::size_t size) {
  picture.width = 640;
  picture.height = 400;
  // The same parts in the same order; what the bytes do not supply stays as it was, zero.
  auto take = [&](void* dest, std::size_t count) {
    const std::size_t n = size < count ? size : count;
    if (n != 0) std::memcpy(dest, data, n);
    data += n;
    size -= n;
  };
  take(picture.palette.data()->data(), kPaletteBytes);
  convert_palette(picture);
  for (uint8_t* plane : picture.planes) take(plane, kPlaneDataBytes);
  return {};
}

}  // namespace blk

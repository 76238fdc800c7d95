// What every image loader over libplanar shares: how much of a file it reads, and how a decoded
// picture is shown. The decoding itself is the library's (include/planar.h); a loader only
// turns the library's picture into its host's image type.
#pragma once

#include <planar.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace loader {

// No picture file needs more; the loaders read a longer one only this far and decode what
// they have, as `planar` does. Every format reads its file from the start and stops where the
// picture is complete, so the rest never changes the picture.
constexpr std::size_t kMaxInputBytes = 16u << 20;

// planar_picture is some 256 KB, too large for a host's stack: a decode gets it from the heap.
struct Decoded {
  int status = PLANAR_ERROR_MEMORY;
  planar_format format = PLANAR_UNKNOWN;
  std::unique_ptr<planar_picture> picture;
};

// Decodes `size` bytes as the library takes a file of the name `name`: MAKI by its magic,
// whatever the name, the others by the name's extension.
inline Decoded decode(const void* data, std::size_t size, const char* name) {
  Decoded decoded;
  decoded.format = planar_detect(data, size, name);
  if (decoded.format == PLANAR_UNKNOWN) {
    decoded.status = PLANAR_ERROR_FORMAT;
    return decoded;
  }
  decoded.picture.reset(new (std::nothrow) planar_picture);
  if (!decoded.picture) return decoded;  // PLANAR_ERROR_MEMORY
  decoded.status = planar_decode(decoded.format, data, size, decoded.picture.get());
  return decoded;
}

using Rgb = std::array<uint8_t, 3>;

// The colours as planar's PNG has them. VHP, KTY and BLK store a 4-bit level v as v * 16, so
// their white is 240; shown as v * 17, 15 is 255 and white is white. MAKI's levels are 8-bit
// and stay as stored.
inline std::array<Rgb, 16> display_palette(planar_format format, const planar_picture& picture) {
  std::array<Rgb, 16> palette{};
  for (std::size_t entry = 0; entry < palette.size(); ++entry)
    for (std::size_t channel = 0; channel < 3; ++channel) {
      const uint8_t stored = picture.palette[entry][channel];
      palette[entry][channel] =
          format == PLANAR_MAKI ? stored : static_cast<uint8_t>((stored >> 4) * 17);
    }
  return palette;
}

// Pixels twice as tall as wide are shown with every row twice, so that the picture has its
// true shape in a host that knows nothing of pixel aspect.
inline unsigned row_repeat(const planar_picture& picture) {
  return picture.aspect_y == 2 * picture.aspect_x ? 2 : 1;
}
inline unsigned display_height(const planar_picture& picture) {
  return picture.height * row_repeat(picture);
}

// The pixel aspect for hosts that keep text with an image: "1:2" (width to height) for tall
// pixels, else "1:1".
inline const char* aspect_text(const planar_picture& picture) {
  return row_repeat(picture) == 2 ? "1:2" : "1:1";
}

// The text of the key the loaders attach the aspect and the format's short name under.
constexpr const char* kAspectKey = "x-planar-aspect";
constexpr const char* kFormatKey = "x-planar-format";

}  // namespace loader

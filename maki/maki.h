#pragma once

#include <cstddef>
#include <cstdint>

#include "front/decode_error.h"
#include "front/picture.h"

namespace maki {

// The decoder's messages; each ends the run.
inline constexpr char kReadError[] = "[MKI-DECODER] read error\n";
inline constexpr char kBadId[] = "[MKI-DECODER] Bad ID\n";
inline constexpr char kBadTileSize[] = "[MKI-DECODER] Unknown header. (Must be 'tile_size = 0')\n";
inline constexpr char kBadStartPosition[] =
    "[MKI-DECODER] Unknown header. (Bad 'start_position')\n";
inline constexpr char kBadPictureSize[] = "[MKI-DECODER] Unknown header.(Bad 'picture_size')\n";
inline constexpr char kOutOfMemory[] = "[MKI-DECODER] Out of memory.\n";
inline constexpr char kBadFlagB[] = "[MKI-DECODER] Abnormal data.(Bad 'flag-B')\n";
inline constexpr char kBadPixelData[] = "[MKI-DECODER] Abnormal data.(Bad 'Pixel-DATA')\n";

// Reads a MAKI picture (640 x 400, 16 colours) into a freshly allocated picture. Returns 0 on
// success. A file that cannot be opened gives the decoder's own message and then the driver's
// "Cannot decode file" line (DecodeError with cannot_decode); every other failure is a
// DecodeError that ends the run with status 1.
int16_t load_picture(Picture& picture, const char* path);

// The same decoding from `size` bytes at `data`, which it never reads outside of: the same
// picture and the same failure (one of the messages above) as the file of those bytes gives.
DecodeResult decode_memory(Picture& picture, const uint8_t* data, std::size_t size);

}  // namespace maki

// MAKI writer for the tests, written from the format description: a 96-byte header, flag A
// (one bit per cell of 8 pixels x 4 rows), one big-endian flag-B word per set flag-A bit and
// the stored bytes of the XORed rows, rows 0 to 199 in pixel data A and the rest in B.
#pragma once

#include "tests/support/pictures.h"

// The parts of a MAKI file, to be joined by maki_file(); tests change them to make faults.
struct MakiParts {
  Bytes header;  // 96 bytes; maki_file() writes the three stream lengths into it
  Bytes flag_a;  // 1000 bytes
  Bytes flag_b;
  Bytes pixel_a;
  Bytes pixel_b;
};

// A valid header for variant 'A' (rows XORed with the row 2 above) or 'B' (4 above), with the
// palette stored green, red, blue; lengths left zero.
Bytes maki_header(char variant, const Palette& palette);
// A file with every flag-A bit clear: no flag-B words and no pixel bytes.
MakiParts maki_blank(char variant, const Palette& palette = {});
// Codes a 640 x 400 picture. A cell gets a flag-A bit when any of its XORed bytes is not zero,
// and a byte is stored when it is not zero.
MakiParts maki_encode(const IndexedPicture& picture, char variant);
// Header (with the lengths of the streams, big-endian) followed by the four streams.
Bytes maki_file(const MakiParts& parts);

// MAKI writing for the tests: the parts of a file from the module encoder (maki/maki_encode.h),
// which the tests change to make faults before they are joined.
#pragma once

#include "maki/maki_encode.h"
#include "tests/support/pictures.h"

// The parts of a MAKI file, to be joined by maki_file(); tests change them to make faults.
using MakiParts = maki::Parts;

// A valid header for variant 'A' (rows XORed with the row 2 above) or 'B' (4 above), with the
// palette stored green, red, blue; lengths left zero.
Bytes maki_header(char variant, const Palette& palette);
// A file with every flag-A bit clear: no flag-B words and no pixel bytes.
MakiParts maki_blank(char variant, const Palette& palette = {});
// Codes a 640 x 400 picture. A cell gets a flag-A bit when any of its XORed bytes is not zero,
// and a byte is stored when it is not zero.
MakiParts maki_encode(const IndexedPicture& picture, char variant);
// Header (with the lengths of the streams, big-endian) followed by the four streams; throws
// std::length_error for a stream longer than 65535 bytes.
Bytes maki_file(const MakiParts& parts);

/*
 * Turns pictures into MAKI files through the module encoder, in two steps so that a test can alter
 * the parts between coding and joining. A non-empty problem string from the module becomes an
 * exception here.
 */
#include "tests/support/maki_encoder.h"

#include <stdexcept>

namespace {

constexpr char kNote[] = " test encoder";

// The result points into the picture's pixels, so the picture must outlive it.
SourcePicture source_of(const IndexedPicture& picture) {
  return {picture.width, picture.height, picture.pixels.data(), picture.palette};
}

}  // namespace

Bytes maki_header(char variant, const Palette& palette) {
  return maki::header(variant, palette, kNote);
}

MakiParts maki_blank(char variant, const Palette& palette) {
  return {maki_header(variant, palette), Bytes(maki::kFlagABytes, 0), {}, {}, {}};
}

MakiParts maki_encode(const IndexedPicture& picture, char variant) {
  const SourcePicture source = source_of(picture);
  if (const std::string problem = maki::check_fit(source); !problem.empty())
    throw std::invalid_argument(problem);
  MakiParts parts = maki::encode_parts(source, variant);
  // Set here so that the header carries kNote, as the one in maki_blank() does.
  parts.header = maki_header(variant, picture.palette);
  return parts;
}

Bytes maki_file(const MakiParts& parts) {
  Bytes file;
  if (const std::string problem = maki::join(parts, file); !problem.empty())
    throw std::length_error(problem);
  return file;
}

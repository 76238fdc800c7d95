// libplanar: the C interface over the four decoders' memory entries and the four encoders.
//
// Each call works on its arguments alone. A decode takes a fixed working state: the four plane
// blocks of a picture record here, and the decoder's own context inside its memory entry. An
// encode works in the encoder's own buffers and hands the file over in one malloc block.
#include "planar.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "blk/blk.h"
#include "blk/blk_encode.h"
#include "fit/prepare.h"
#include "front/picture.h"
#include "front/source_picture.h"
#include "kty/kty.h"
#include "kty/kty_encode.h"
#include "lib/decode_planes.h"
#include "maki/maki.h"
#include "maki/maki_encode.h"
#include "vhp/vhp.h"
#include "vhp/vhp_encode.h"

#ifndef PLANAR_VERSION_TEXT
#error "PLANAR_VERSION_TEXT is set by the build"
#endif

namespace {

// A decoder's fixed message and the status that stands for it.
struct KnownMessage {
  const char* message;
  int status;
};

constexpr KnownMessage kKnownMessages[] = {
    {vhp::kEndOfFile, PLANAR_ERROR_VHP_END_OF_FILE},
    {vhp::kUnknownBits, PLANAR_ERROR_VHP_UNKNOWN_BITS},
    {vhp::kNotFound, PLANAR_ERROR_VHP_NOT_FOUND},
    {vhp::kAbnormal, PLANAR_ERROR_VHP_ABNORMAL},
    {vhp::kTooManyCodes, PLANAR_ERROR_VHP_TOO_MANY_CODES},
    {vhp::kOutOfMemory, PLANAR_ERROR_VHP_MEMORY},
    {maki::kBadId, PLANAR_ERROR_MAKI_BAD_ID},
    {maki::kBadTileSize, PLANAR_ERROR_MAKI_TILE_SIZE},
    {maki::kBadStartPosition, PLANAR_ERROR_MAKI_START_POSITION},
    {maki::kBadPictureSize, PLANAR_ERROR_MAKI_PICTURE_SIZE},
    {maki::kBadFlagB, PLANAR_ERROR_MAKI_FLAG_B},
    {maki::kBadPixelData, PLANAR_ERROR_MAKI_PIXEL_DATA},
    {maki::kOutOfMemory, PLANAR_ERROR_MAKI_MEMORY},
};

// The library's own texts, and the decoders' texts without their closing line breaks.
struct StatusText {
  int status;
  const char* text;
};

constexpr StatusText kStatusTexts[] = {
    {PLANAR_OK, "success"},
    {PLANAR_ERROR_ARGUMENT, "invalid argument"},
    {PLANAR_ERROR_FORMAT, "unknown format"},
    {PLANAR_ERROR_MEMORY, "out of memory"},
    {PLANAR_ERROR_PICTURE, "the picture does not fit the format"},
    {PLANAR_ERROR_ENCODER, "the encoder could not code the picture"},
    {PLANAR_ERROR_EMPTY, "empty file"},
    {PLANAR_ERROR_OTHER_KIND, "looks like a file of another kind"},
    {PLANAR_ERROR_VHP_END_OF_FILE, "[VHP-DECODER] Unexpected end-of-file."},
    {PLANAR_ERROR_VHP_UNKNOWN_BITS, "[VHP-DECODER] unknown huffman bits"},
    {PLANAR_ERROR_VHP_NOT_FOUND, "[VHP-DECODER] painted pattern not found."},
    {PLANAR_ERROR_VHP_ABNORMAL, "[VHP-DECODER] Abnormal program termination."},
    {PLANAR_ERROR_VHP_TOO_MANY_CODES, "[VHP-DECODER] Too many pattern codes."},
    {PLANAR_ERROR_VHP_MEMORY, "[VHP-DECODER] Out of memory."},
    {PLANAR_ERROR_MAKI_BAD_ID, "[MKI-DECODER] Bad ID"},
    {PLANAR_ERROR_MAKI_TILE_SIZE, "[MKI-DECODER] Unknown header. (Must be 'tile_size = 0')"},
    {PLANAR_ERROR_MAKI_START_POSITION, "[MKI-DECODER] Unknown header. (Bad 'start_position')"},
    {PLANAR_ERROR_MAKI_PICTURE_SIZE, "[MKI-DECODER] Unknown header.(Bad 'picture_size')"},
    {PLANAR_ERROR_MAKI_FLAG_B, "[MKI-DECODER] Abnormal data.(Bad 'flag-B')"},
    {PLANAR_ERROR_MAKI_PIXEL_DATA, "[MKI-DECODER] Abnormal data.(Bad 'Pixel-DATA')"},
    {PLANAR_ERROR_MAKI_MEMORY, "[MKI-DECODER] Out of memory."},
    {PLANAR_ERROR_KTY_TOO_LARGE, "larger than any KTY picture"},
};

// Each text above is its decoder's message up to the first line break.
constexpr bool same_up_to_break(const char* message, const char* text) {
  for (; *text != '\0'; ++message, ++text)
    if (*message != *text) return false;
  return *message == '\n';
}
constexpr const char* text_of(int status) {
  for (const StatusText& entry : kStatusTexts)
    if (entry.status == status) return entry.text;
  return nullptr;
}
constexpr bool texts_match_messages() {
  for (const KnownMessage& known : kKnownMessages) {
    const char* text = text_of(known.status);
    if (text == nullptr || !same_up_to_break(known.message, text)) return false;
  }
  return true;
}
static_assert(texts_match_messages());

int status_of(const DecodeResult& result) {
  if (result.ok()) return PLANAR_OK;
  if (result.out_of_memory) return PLANAR_ERROR_MEMORY;
  for (const KnownMessage& known : kKnownMessages)
    if (result.message == known.message) return known.status;
  // Only a KTY picture that needs more bytes than its bound fails without a message of its
  // own.
  return PLANAR_ERROR_KTY_TOO_LARGE;
}

DecodeResult decode_into(planar_format format, Picture& picture, const uint8_t* data,
                         std::size_t size) {
  switch (format) {
    case PLANAR_VHP:
      return vhp::decode_memory(picture, data, size);
    case PLANAR_MAKI:
      return maki::decode_memory(picture, data, size);
    case PLANAR_KTY:
      return kty::decode_memory(picture, data, size);
    case PLANAR_BLK:
      return blk::decode_memory(picture, data, size);
    case PLANAR_UNKNOWN:
      break;
  }
  return {};
}

// Four zero-filled plane blocks attached to the store's record: obtained at the first use
// (fresh from the system, already zero), cleared at every later one.
bool prepare(planar_core::PlaneStore& store) {
  if (!store.storage) {
    store.storage.reset(static_cast<uint8_t*>(std::calloc(kPlaneCount, kPlaneBytes)));
    if (!store.storage) return false;
  } else {
    std::memset(store.storage.get(), 0, kPlaneCount * kPlaneBytes);
  }
  store.picture = Picture{};
  for (std::size_t k = 0; k < kPlaneCount; ++k)
    store.picture.planes[k] = store.storage.get() + k * kPlaneBytes;
  return true;
}

// The encoder's check of what the format holds; "" when the picture fits.
std::string check_fit(planar_format format, const SourcePicture& source) {
  switch (format) {
    case PLANAR_VHP:
      return vhp::check_fit(source);
    case PLANAR_MAKI:
      return maki::check_fit(source);
    case PLANAR_KTY:
      return kty::check_fit(source);
    default:
      return blk::check_fit(source);
  }
}

std::string encode_into(planar_format format, const SourcePicture& source,
                        std::vector<uint8_t>& out) {
  switch (format) {
    case PLANAR_VHP:
      return vhp::encode(source, out);
    case PLANAR_MAKI:
      return maki::encode(source, out);
    case PLANAR_KTY:
      return kty::encode(source, out);
    default:
      return blk::encode(source, out);
  }
}

// The encoders throw only std::bad_alloc (from their vectors); it stops at this boundary.
int encode_checked(planar_format format, const SourcePicture& source, std::vector<uint8_t>& out) {
  try {
    if (!check_fit(format, source).empty()) return PLANAR_ERROR_PICTURE;
    if (!encode_into(format, source, out).empty()) return PLANAR_ERROR_ENCODER;
  } catch (const std::bad_alloc&) {
    return PLANAR_ERROR_MEMORY;
  }
  return PLANAR_OK;
}

bool ends_with_extension(const char* name, const char* extension) {
  const std::size_t length = std::strlen(name);
  const std::size_t wanted = std::strlen(extension);  // ".vhp": 4
  if (length < wanted) return false;
  const char* tail = name + length - wanted;
  for (std::size_t i = 0; i < wanted; ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != extension[i]) return false;
  }
  return true;
}

// A text into one of the report's fixed fields, cut short (never in the middle of a UTF-8
// sequence: the texts are ASCII) where it would not fit.
void copy_text(const std::string& text, char (&field)[PLANAR_FIT_TEXT]) {
  const std::size_t length = std::min(text.size(), sizeof field - 1);
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

int misfit_number(fit::Misfit misfit) {
  switch (misfit) {
    case fit::Misfit::kNone:
      return PLANAR_FITS;
    case fit::Misfit::kSize:
      return PLANAR_MISFIT_SIZE;
    case fit::Misfit::kNoDouble:
      return PLANAR_MISFIT_NO_DOUBLE;
    case fit::Misfit::kPairedRows:
      return PLANAR_MISFIT_PAIRED_ROWS;
    case fit::Misfit::kColours:
      return PLANAR_MISFIT_COLOURS;
    case fit::Misfit::kKtyColours:
      return PLANAR_MISFIT_KTY_COLOURS;
  }
  return PLANAR_MISFIT_SIZE;
}

void fill_report(const fit::Fitted& fitted, planar_fit_report& report) {
  report.misfit = misfit_number(fitted.misfit);
  copy_text(fitted.error, report.message);
  std::vector<std::string> warnings;
  if (!fitted.nearest.empty()) warnings.push_back(fitted.nearest);
  warnings.insert(warnings.end(), fitted.warnings.begin(), fitted.warnings.end());
  for (const std::string& warning : warnings) {
    if (report.warning_count == PLANAR_FIT_WARNINGS) break;
    copy_text(warning, report.warnings[report.warning_count++]);
  }
}

int fit_image(planar_format format, const planar_image& image, unsigned flags,
              planar_picture& picture, planar_fit_report& report) {
  const fit::FitSettings settings{format, (flags & PLANAR_FIT_HALVE) != 0,
                                  (flags & PLANAR_FIT_NEAREST) != 0,
                                  (flags & PLANAR_FIT_NO_DOUBLE) == 0};
  // The size first, so that only an image of a size the formats hold is read further.
  const fit::Fitted sized =
      fit::check_size(static_cast<int>(std::min(image.width, 1u << 30)),
                      static_cast<int>(std::min(image.height, 1u << 30)), settings);
  if (sized.misfit != fit::Misfit::kNone) {
    fill_report(sized, report);
    return PLANAR_ERROR_PICTURE;
  }
  fit::SourceImage source;
  source.width = static_cast<int>(image.width);
  source.height = static_cast<int>(image.height);
  source.colours.resize(image.colour_count);
  for (std::size_t i = 0; i < image.colour_count; ++i)
    source.colours[i] = {image.colours[3 * i], image.colours[3 * i + 1], image.colours[3 * i + 2]};
  const std::size_t count = std::size_t{image.width} * image.height;
  source.pixels.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (image.indices[i] >= image.colour_count) return PLANAR_ERROR_ARGUMENT;
    source.pixels[i] = image.indices[i];
  }
  std::vector<uint32_t> work;
  const fit::Fitted fitted = fit::prepare_picture(source, settings, picture, work);
  fill_report(fitted, report);
  if (fitted.misfit != fit::Misfit::kNone) return PLANAR_ERROR_PICTURE;
  // Rows past the picture's height are zero, as planar_decode leaves them.
  const std::size_t used = std::size_t{picture.width} * picture.height;
  std::memset(picture.pixels + used, 0, sizeof picture.pixels - used);
  return PLANAR_OK;
}

}  // namespace

namespace planar_core {

void BlockFree::operator()(uint8_t* block) const { std::free(block); }

int decode_planes(planar_format format, const void* data, std::size_t size, PlaneStore& store) {
  if (data == nullptr && size != 0) return PLANAR_ERROR_ARGUMENT;
  if (format != PLANAR_VHP && format != PLANAR_MAKI && format != PLANAR_KTY && format != PLANAR_BLK)
    return PLANAR_ERROR_FORMAT;
  // No format has a picture of no bytes, though BLK and KTY would paint one black.
  if (size == 0) return PLANAR_ERROR_EMPTY;
  if (!prepare(store)) return PLANAR_ERROR_MEMORY;
  return status_of(decode_into(format, store.picture, static_cast<const uint8_t*>(data), size));
}

}  // namespace planar_core

extern "C" {

int planar_decode(planar_format format, const void* data, size_t size, planar_picture* picture) {
  if (picture == nullptr) return PLANAR_ERROR_ARGUMENT;
  planar_core::PlaneStore store;
  if (const int status = planar_core::decode_planes(format, data, size, store); status != PLANAR_OK)
    return status;
  const Picture& decoded = store.picture;

  picture->width = static_cast<unsigned>(decoded.width);
  picture->height = static_cast<unsigned>(decoded.height);
  const bool tall = has_tall_pixels(decoded);
  picture->aspect_x = 1;
  picture->aspect_y = tall ? 2 : 1;
  static_assert(sizeof picture->palette == sizeof decoded.palette);
  std::memcpy(picture->palette, decoded.palette.data(), sizeof picture->palette);
  for (int16_t y = 0; y < decoded.height; ++y) {
    plane_row_to_indices(decoded, 0, y, decoded.width,
                         picture->pixels + static_cast<std::size_t>(y) * decoded.width);
  }
  // Rows past the picture's height are zero, so equal pictures are equal records.
  const std::size_t used = static_cast<std::size_t>(decoded.height) * decoded.width;
  std::memset(picture->pixels + used, 0, sizeof picture->pixels - used);
  return PLANAR_OK;
}

int planar_encode(planar_format format, const planar_picture* picture, unsigned char** data,
                  size_t* size) {
  if (data != nullptr) *data = nullptr;
  if (size != nullptr) *size = 0;
  if (picture == nullptr || data == nullptr || size == nullptr) return PLANAR_ERROR_ARGUMENT;
  if (format != PLANAR_VHP && format != PLANAR_MAKI && format != PLANAR_KTY && format != PLANAR_BLK)
    return PLANAR_ERROR_FORMAT;
  // Only a size the record's pixels can hold is looked at further; a larger one fits no
  // format either.
  if (uint64_t{picture->width} * picture->height > sizeof picture->pixels)
    return PLANAR_ERROR_PICTURE;

  SourcePicture source;
  source.width = static_cast<int>(picture->width);
  source.height = static_cast<int>(picture->height);
  source.indices = picture->pixels;
  static_assert(sizeof source.palette == sizeof picture->palette);
  std::memcpy(source.palette.data(), picture->palette, sizeof picture->palette);
  std::vector<uint8_t> out;
  if (const int status = encode_checked(format, source, out); status != PLANAR_OK) return status;

  auto* copy = static_cast<unsigned char*>(std::malloc(out.size()));
  if (copy == nullptr) return PLANAR_ERROR_MEMORY;
  std::memcpy(copy, out.data(), out.size());
  *data = copy;
  *size = out.size();
  return PLANAR_OK;
}

int planar_fit(planar_format format, const planar_image* image, unsigned flags,
               planar_picture* picture, planar_fit_report* report) {
  if (report == nullptr) return PLANAR_ERROR_ARGUMENT;
  *report = planar_fit_report{};
  if (image == nullptr || picture == nullptr) return PLANAR_ERROR_ARGUMENT;
  if (format != PLANAR_VHP && format != PLANAR_MAKI && format != PLANAR_KTY && format != PLANAR_BLK)
    return PLANAR_ERROR_FORMAT;
  if (image->colour_count == 0 || image->colours == nullptr || image->indices == nullptr)
    return PLANAR_ERROR_ARGUMENT;
  try {
    return fit_image(format, *image, flags, *picture, *report);
  } catch (const std::bad_alloc&) {
    *report = planar_fit_report{};
    return PLANAR_ERROR_MEMORY;
  }
}

void planar_free(void* data) { std::free(data); }

const char* planar_status_text(int status) {
  const char* text = text_of(status);
  return text != nullptr ? text : "unknown status";
}

planar_format planar_detect(const void* data, size_t size, const char* name) {
  static constexpr char kMakiMagic[] = "MAKI01";  // then "A" or "B"
  constexpr std::size_t kMagicBytes = 7;
  if (data != nullptr && size >= kMagicBytes) {
    const auto* bytes = static_cast<const char*>(data);
    if (std::memcmp(bytes, kMakiMagic, kMagicBytes - 1) == 0 &&
        (bytes[kMagicBytes - 1] == 'A' || bytes[kMagicBytes - 1] == 'B'))
      return PLANAR_MAKI;
  }
  if (name == nullptr) return PLANAR_UNKNOWN;
  if (ends_with_extension(name, ".vhp")) return PLANAR_VHP;
  if (ends_with_extension(name, ".mki")) return PLANAR_MAKI;
  if (ends_with_extension(name, ".kty")) return PLANAR_KTY;
  if (ends_with_extension(name, ".blk")) return PLANAR_BLK;
  return PLANAR_UNKNOWN;
}

const char* planar_format_name(planar_format format) {
  switch (format) {
    case PLANAR_VHP:
      return "vhp";
    case PLANAR_MAKI:
      return "mki";
    case PLANAR_KTY:
      return "kty";
    case PLANAR_BLK:
      return "blk";
    case PLANAR_UNKNOWN:
      break;
  }
  return nullptr;
}

const char* planar_version(void) { return PLANAR_VERSION_TEXT; }

}  // extern "C"

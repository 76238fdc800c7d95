// Fuzz target of the library's plausibility checks, planar_inspect and planar_warning_text.
// The first byte chooses how the rest is read: as one of the formats, or told from a name of
// each extension. Whatever the bytes, the status is one planar_inspect gives, every warning bit
// set is one of the header's and has a text of at most 128 bytes, and a file is refused as
// another kind only when the format was told.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "planar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kNames[] = {"x.vhp", "x.mki", "x.kty", "x.blk", "x.png"};
  constexpr unsigned kGiven = 5;  // 0 (PLANAR_UNKNOWN, no name) to 4: the format given
  const unsigned choice = data[0] % (kGiven + 5);
  const planar_format format =
      choice < kGiven ? static_cast<planar_format>(choice) : PLANAR_UNKNOWN;
  const char* name = choice < kGiven ? nullptr : kNames[choice - kGiven];

  planar_inspection inspection;
  const int status = planar_inspect(format, data + 1, size - 1, name, &inspection);
  if (status != PLANAR_OK && status != PLANAR_ERROR_EMPTY && status != PLANAR_ERROR_FORMAT &&
      status != PLANAR_ERROR_OTHER_KIND)
    std::abort();
  if (status == PLANAR_ERROR_OTHER_KIND && format != PLANAR_UNKNOWN) std::abort();
  if (status != PLANAR_OK && status != PLANAR_ERROR_OTHER_KIND) return 0;
  constexpr unsigned kAllWarnings = (PLANAR_WARNING_SHORT_HEADER << 1) - 1;
  if ((inspection.warnings & ~kAllWarnings) != 0) std::abort();
  if (inspection.colours != 8 && inspection.colours != 16) std::abort();
  for (unsigned bit = 1; bit <= PLANAR_WARNING_SHORT_HEADER; bit <<= 1) {
    char text[200];
    const std::size_t length = planar_warning_text(&inspection, bit, text, sizeof text);
    const bool set = (inspection.warnings & bit) != 0;
    if (set != (length > 0) || length > 128 || std::strlen(text) != length) std::abort();
  }
  return 0;
}

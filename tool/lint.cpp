/*
 * Turns the library's inspection result into a colour count and one text for each warning bit set.
 */
#include "tool/lint.h"

namespace tool {

FileFacts facts_of(const planar_inspection& inspection) {
  FileFacts facts;
  facts.colours = static_cast<int>(inspection.colours);
  // Past the top bit the shift gives 0, which would pass the second test for ever. Warnings of 5
  // give the texts of bits 1 and 4.
  for (unsigned bit = 1; bit != 0 && bit <= inspection.warnings; bit <<= 1) {
    if ((inspection.warnings & bit) == 0) continue;
    std::string text(planar_warning_text(&inspection, bit, nullptr, 0), '\0');
    planar_warning_text(&inspection, bit, text.data(), text.size() + 1);
    facts.warnings.push_back(std::move(text));
  }
  return facts;
}

}  // namespace tool

// Signs that a file is not the format it is read as, as the library's planar_inspect finds
// them, in the words every reader of these files uses.
#pragma once

#include <string>
#include <vector>

#include "planar.h"

namespace tool {

// What the file tells about itself beyond the decoded picture.
struct FileFacts {
  int colours = 16;  // 16, or 8 for KTY and for VHP pictures of three planes
  std::vector<std::string> warnings;
};

// The texts of every warning of `inspection`, in the order of their bits.
FileFacts facts_of(const planar_inspection& inspection);

}  // namespace tool

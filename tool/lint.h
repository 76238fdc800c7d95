// Signs that a file is not the format it is read as.
//
// BLK and KTY refuse no content, and VHP little, so a file of another kind read as one of them
// still gives a picture: noise. These checks look at the bytes for what a sound file of the
// format never has, so that such a conversion is reported; they never stop it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "planar.h"

namespace tool {

// What the file tells about itself beyond the decoded picture.
struct FileFacts {
  int colours = 16;  // 16, or 8 for KTY and for VHP pictures of three planes
  std::vector<std::string> warnings;
};

// `data` holds the whole file (`size` bytes) read as `format`.
FileFacts inspect_file(planar_format format, const uint8_t* data, std::size_t size);

}  // namespace tool

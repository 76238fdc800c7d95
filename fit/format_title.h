// The formats' names as messages give them. Header only, so that the library's checks (built
// into the picture page as well, which takes nothing else of fit/) share them.
#pragma once

#include "planar.h"

namespace fit {

// "VHP", "MAKI", "KTY", "BLK"; "?" for a format that is none of them.
inline const char* title_of(planar_format format) {
  switch (format) {
    case PLANAR_VHP:
      return "VHP";
    case PLANAR_MAKI:
      return "MAKI";
    case PLANAR_KTY:
      return "KTY";
    case PLANAR_BLK:
      return "BLK";
    case PLANAR_UNKNOWN:
      break;
  }
  return "?";
}

}  // namespace fit

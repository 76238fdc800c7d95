// Making a picture fit one of the four formats before it is encoded: its size, its colours and
// their levels, each checked before anything is written. One implementation for every program
// that encodes (the `planar` tool, and through the library's planar_fit the plug-ins of other
// programs), so that each refuses the same pictures with the same words.
//
// A picture comes in as a table of colours and one table index per pixel: the palette and the
// indices of a decoded picture or of an indexed image (in their order, which is kept wherever
// the format allows), or the distinct colours of an RGB image in the order they first appear.
//
// A refusal says what does not fit and which check it was; how to make it fit is the
// caller's to say, in its own terms (an option of a command line, a menu of an editor).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fit/fit.h"
#include "fit/format_title.h"
#include "planar.h"

namespace fit {

struct SourceImage {
  int width = 0, height = 0;
  std::vector<Rgb> colours;      // the table; a palette's entries may repeat
  std::vector<uint32_t> pixels;  // width * height indices into `colours`
};

struct FitSettings {
  planar_format to = PLANAR_VHP;
  bool halve = false;       // a 640 x 400 picture of paired rows to 640 x 200
  bool nearest = false;     // colours that do not fit to the nearest that do
  bool double_rows = true;  // a 640 x 200 picture to MAKI or BLK has every row twice
};

// Which check refused a picture.
enum class Misfit {
  kNone,
  kSize,        // not a size the format holds
  kNoDouble,    // 640 x 200 to MAKI or BLK, with double_rows off
  kPairedRows,  // halve: two rows of a pair differ
  kColours,     // more than 16 colours (at 4-bit levels for VHP and BLK)
  kKtyColours,  // a colour other than KTY's eight
};

// What prepare_picture did, or why the picture cannot be had.
struct Fitted {
  Misfit misfit = Misfit::kNone;
  // What does not fit, without how to make it fit; "" when the picture fits:
  //   kSize        "a VHP picture is 640 x 400 or 640 x 200, not 800 x 600"
  //   kNoDouble    "a MAKI picture is 640 x 400, not 640 x 200"
  //   kPairedRows  "rows 6 and 7 differ"
  //   kColours     "17 colours at 4-bit levels do not fit: a VHP picture has at most 16"
  //   kKtyColours  "1 colour is not among KTY's eight (black, ...), 17,34,51"
  std::string error;
  // With `nearest`, how many pixels it changed ("changed 256 pixels (4 colours) to the
  // nearest of the 16 most used"), or "".
  std::string nearest;
  // Said of a picture that fits: colours rounded to 4-bit levels.
  std::vector<std::string> warnings;
};

// True for the formats that hold 640 x 200 pictures as they are (VHP, KTY).
bool holds_short(planar_format format);

// Misfit::kNone when a picture of this size can be made to fit `settings.to` (as it is,
// halved or with its rows doubled), else kSize or kNoDouble with the error. Cheap: checked
// before a large image's colours are gathered.
Fitted check_size(int width, int height, const FitSettings& settings);

// The source as the target format's encoder takes it: the palette as the decoder would give
// it back (4-bit levels v as v x 16 for VHP, KTY and BLK; 8-bit components for MAKI), one
// index per pixel, and the size the format holds. Every pixel must index `source.colours`.
// `work` is working memory kept between calls. On an error `picture` holds nothing of use.
Fitted prepare_picture(const SourceImage& source, const FitSettings& settings,
                       planar_picture& picture, std::vector<uint32_t>& work);

}  // namespace fit

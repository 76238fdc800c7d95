// The command line of `planar`: three commands and the two words that stand alone.
//
//   planar convert [OPTIONS] FILE...     pictures to PNG (or BMP, DJP, PMT), or PNG and
//                                        pictures to one of the four formats
//   planar info [--json] [-r] FILE...    what each file is
//   planar thumbnail -s SIZE IN OUT      a small RGB PNG of the whole picture
//   planar --help | -h, planar --version
//
// Options may stand anywhere among the files; `--` ends them, so that a file whose name
// starts with "-" can be named. "-" alone is a file: standard input (or, after -o, standard
// output). A value follows its option as the next word, after "=" (--to=bmp) or, for a short
// option, right after the letter (-tbmp).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "planar.h"

namespace tool {

enum class Command { convert, info, thumbnail, help, version };
enum class OutputFormat { png, bmp, djp, pmt, vhp, mki, kty, blk };

// The format module's format for an output of the four formats, else PLANAR_UNKNOWN.
planar_format encoded_format(OutputFormat format);

// The largest number of pictures converted at once that -j accepts.
constexpr int kMaxJobs = 1024;
// The largest thumbnail side that -s accepts (the picture itself is never enlarged).
constexpr int kMaxThumbnailSize = 4096;
// PNG compression (-z): libdeflate's levels, 0 (none) to 12 (smallest and slowest), with
// the rows that repeat the one above (every second row of a doubled picture) filtered to
// zeros. The default is the fastest level whose files are no larger than ImageMagick's PNG of
// the same picture on nearly every picture measured (all but 3 of 113, by at most 5 %; level
// 8 loses on 6, level 7 on 16, level 4 on 69, up to a quarter larger on large flat areas).
// It costs a few milliseconds a picture, four times level 4; level 12 is no larger than
// ImageMagick's on every picture measured, at some 60 ms (README, Performance).
constexpr int kMaxCompression = 12;
constexpr int kDefaultCompression = 9;

struct Options {
  Command command = Command::help;
  // The command whose usage --help shows (help of `planar convert --help` is convert's).
  std::optional<Command> help_for;
  std::vector<std::string> files;  // in the order given; "-" is standard input
  OutputFormat to = OutputFormat::png;
  planar_format from = PLANAR_UNKNOWN;  // PLANAR_UNKNOWN: told by content or extension
  std::optional<std::string> output;    // -o; "-" is standard output
  bool double_rows = true;              // --double / --no-double
  bool stored_levels = false;
  std::optional<int> compression;  // -z; nullopt: kDefaultCompression
  bool halve = false;              // --halve: 640 x 400 of paired rows to 640 x 200 (VHP and KTY)
  bool nearest = false;            // --nearest: colours that do not fit to the nearest that do
  bool quiet = false;
  bool json = false;
  int jobs = 0;              // 0: as many as there are processors
  bool recursive = false;    // -r: folders given are walked
  bool verbose = false;      // -v: each file skipped is named
  std::string name_charset;  // --name-charset: legacy code page of archive member names
  int thumbnail_size = 0;
};

// Either the options, or the reason the command line is wrong (exit status 2).
struct ParsedOptions {
  Options options;
  std::string error;  // empty when the command line is good
};

// `args` are the words after the program's name.
ParsedOptions parse_options(const std::vector<std::string>& args);

// The usage text for `planar --help` (nullopt) or for one command.
std::string usage_text(std::optional<Command> command);

// ".png", ".bmp", ".djp", ".pmt", ".vhp", ".mki", ".kty", ".blk"
const char* output_extension(OutputFormat format);

}  // namespace tool

/*
 * Turns the words of the command line into Options or an error text, and holds the help text and
 * the mappings from output format to extension and to library format. parse_options takes the
 * command from the first word; parse_command_words looks up each later option in that command's
 * table and hands it to apply, which stores the value. check_files comes last, because it weighs
 * options against each other and against the files, and these may come in any order. Nothing is
 * printed and no file is opened here: the first error ends the parsing and goes back as text.
 */
#include "tool/options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <span>
#include <string_view>

namespace tool {

namespace {

// One value for each option of any command. A new option needs a value here, a row in the table of
// each command that takes it, and a case in apply.
enum class Flag {
  to,
  from,
  output,
  double_rows,
  no_double,
  jobs,
  quiet,
  stored_levels,
  compression,
  halve,
  nearest,
  json,
  size,
  recursive,
  verbose,
  name_charset,
  help
};

struct OptionRule {
  char short_name;  // 0: long form only
  std::string_view long_name;
  // Decides how the parser treats the next word: with true and no value inside the word itself,
  // the next word is used up as the value.
  bool takes_value;
  Flag flag;
};

// An option missing from a command's table is unknown to that command, even if another has it:
// "convert --json" is refused as an unknown option.
constexpr std::array kConvertOptions{
    OptionRule{'t', "to", true, Flag::to},
    OptionRule{'f', "from", true, Flag::from},
    OptionRule{'o', "output", true, Flag::output},
    OptionRule{0, "double", false, Flag::double_rows},
    OptionRule{0, "no-double", false, Flag::no_double},
    OptionRule{'j', "jobs", true, Flag::jobs},
    OptionRule{'q', "quiet", false, Flag::quiet},
    OptionRule{0, "stored-levels", false, Flag::stored_levels},
    OptionRule{'z', "compression", true, Flag::compression},
    OptionRule{0, "halve", false, Flag::halve},
    OptionRule{0, "nearest", false, Flag::nearest},
    OptionRule{'r', "recursive", false, Flag::recursive},
    OptionRule{'v', "verbose", false, Flag::verbose},
    OptionRule{0, "name-charset", true, Flag::name_charset},
    OptionRule{'h', "help", false, Flag::help},
};
constexpr std::array kInfoOptions{
    OptionRule{0, "json", false, Flag::json},
    OptionRule{'f', "from", true, Flag::from},
    OptionRule{'r', "recursive", false, Flag::recursive},
    OptionRule{'v', "verbose", false, Flag::verbose},
    OptionRule{0, "name-charset", true, Flag::name_charset},
    OptionRule{'h', "help", false, Flag::help},
};
constexpr std::array kThumbnailOptions{
    OptionRule{'s', "size", true, Flag::size},
    OptionRule{'f', "from", true, Flag::from},
    OptionRule{'h', "help", false, Flag::help},
};

// A span lets the three arrays, which differ in length and so in type, be searched by the same
// code. The arrays are static, so the span and pointers to its rows stay valid after the call.
std::span<const OptionRule> options_of(Command command) {
  switch (command) {
    case Command::convert:
      return kConvertOptions;
    case Command::info:
      return kInfoOptions;
    case Command::thumbnail:
      return kThumbnailOptions;
    default:
      return {};
  }
}

// Changes A to Z only, whatever the locale, and leaves other bytes alone. It makes "-t PNG" and
// "-t png" the same.
std::string lower(std::string_view word) {
  std::string text(word);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A whole positive decimal number from `low` to `high`, or nothing.
std::optional<int> whole_number(std::string_view word, int low, int high) {
  int value = 0;
  const auto [end, failure] = std::from_chars(word.data(), word.data() + word.size(), value);
  // The end must be the end of the word, or "12x" would pass as 12. An empty word and a number too
  // large for int come back as a failure from from_chars. With the range 0 to 12, "9" gives 9 and
  // "13" gives nothing.
  if (failure != std::errc{} || end != word.data() + word.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

// Applies one option with its value; gives the reason when the value is wrong.
std::string apply(Options& options, Flag flag, std::string_view name, std::string_view value) {
  // Uses the option as it was typed, so the message says "-j" or "--jobs" as the user did. Cases
  // with a fixed choice of values add that choice to it.
  const std::string bad = "invalid value '" + std::string(value) + "' for " + std::string(name);
  switch (flag) {
    case Flag::to: {
      const std::string word = lower(value);
      if (word == "png") {
        options.to = OutputFormat::png;
      } else if (word == "bmp") {
        options.to = OutputFormat::bmp;
      } else if (word == "djp") {
        options.to = OutputFormat::djp;
      } else if (word == "pmt") {
        options.to = OutputFormat::pmt;
      } else if (word == "vhp") {
        options.to = OutputFormat::vhp;
      } else if (word == "mki" || word == "maki") {
        options.to = OutputFormat::mki;
      } else if (word == "kty") {
        options.to = OutputFormat::kty;
      } else if (word == "blk") {
        options.to = OutputFormat::blk;
      } else {
        return bad + " (png, bmp, djp, pmt, vhp, mki, kty or blk)";
      }
      return "";
    }
    case Flag::from: {
      const std::string word = lower(value);
      if (word == "vhp") {
        options.from = PLANAR_VHP;
      } else if (word == "mki" || word == "maki") {
        options.from = PLANAR_MAKI;
      } else if (word == "kty") {
        options.from = PLANAR_KTY;
      } else if (word == "blk") {
        options.from = PLANAR_BLK;
      } else {
        return bad + " (vhp, mki, kty or blk)";
      }
      return "";
    }
    case Flag::output:
      // An empty path, as from "--output=", is refused here, so an output that is set is never
      // empty; one that is not set means -o was not given.
      if (value.empty()) return bad;
      options.output = std::string(value);
      return "";
    // Both options write the same field, so the later one on the command line wins.
    case Flag::double_rows:
      options.double_rows = true;
      return "";
    case Flag::no_double:
      options.double_rows = false;
      return "";
    case Flag::jobs:
      if (const auto jobs = whole_number(value, 1, kMaxJobs)) {
        options.jobs = *jobs;
        return "";
      }
      return bad + " (a number from 1 to " + std::to_string(kMaxJobs) + ")";
    case Flag::quiet:
      options.quiet = true;
      return "";
    case Flag::stored_levels:
      options.stored_levels = true;
      return "";
    case Flag::compression:
      // The test asks whether there is a number, not whether it is other than zero, so "-z 0" is
      // accepted and stored as 0.
      if (const auto level = whole_number(value, 0, kMaxCompression)) {
        options.compression = *level;
        return "";
      }
      return bad + " (a number from 0 to " + std::to_string(kMaxCompression) + ")";
    case Flag::halve:
      options.halve = true;
      return "";
    case Flag::nearest:
      options.nearest = true;
      return "";
    case Flag::json:
      options.json = true;
      return "";
    case Flag::size:
      if (const auto size = whole_number(value, 1, kMaxThumbnailSize)) {
        options.thumbnail_size = *size;
        return "";
      }
      return bad + " (a number of pixels from 1 to " + std::to_string(kMaxThumbnailSize) + ")";
    case Flag::recursive:
      options.recursive = true;
      return "";
    case Flag::verbose:
      options.verbose = true;
      return "";
    case Flag::name_charset:
      if (value.empty()) return bad;
      options.name_charset = std::string(value);
      return "";
    case Flag::help:
      // The command has to be saved before the next line replaces it, so that "planar info --help"
      // shows the help of info alone.
      options.help_for = options.command;
      options.command = Command::help;
      return "";
  }
  return "";
}

const OptionRule* find_long(std::span<const OptionRule> rules, std::string_view name) {
  for (const OptionRule& rule : rules) {
    // The whole name must match: "--comp" is not taken as short for "--compression".
    if (rule.long_name == name) return &rule;
  }
  return nullptr;
}

const OptionRule* find_short(std::span<const OptionRule> rules, char letter) {
  for (const OptionRule& rule : rules) {
    // Rows without a short form hold 0 there; the first test keeps them from ever matching a
    // letter.
    if (rule.short_name != 0 && rule.short_name == letter) return &rule;
  }
  return nullptr;
}

// The words after the command: options and files.
std::string parse_command_words(Options& options, std::span<const std::string> words) {
  const std::span<const OptionRule> rules = options_of(options.command);
  bool only_files = false;
  options.files.reserve(words.size());  // a run of 100,000 files holds each name once or twice
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    // A lone "-" is standard input and counts as a file, also after "--". A file really named "-"
    // can be given as "./-".
    if (only_files || word == "-" || !word.starts_with('-')) {
      options.files.emplace_back(word);
      continue;
    }
    if (word == "--") {
      only_files = true;
      continue;
    }
    const OptionRule* rule = nullptr;
    std::string_view name;
    // Absent and empty differ: "--to=" has an empty value, which apply then judges, while "--to"
    // has none and takes the next word.
    std::optional<std::string_view> value;  // given within the word
    if (word.starts_with("--")) {
      const std::string_view body = word.substr(2);
      const std::size_t equals = body.find('=');
      rule = find_long(rules, body.substr(0, equals));
      // For "--to=png" the equals sign is at 2 in the body, so the name is the first 4 characters
      // of the word, "--to", and the value is "png". Messages thus never repeat the value as part
      // of the name.
      name = word.substr(0, equals == std::string_view::npos ? word.size() : 2 + equals);
      if (equals != std::string_view::npos) value = body.substr(equals + 1);
    } else {
      // The word has at least two characters here, because a lone "-" was taken as a file above.
      rule = find_short(rules, word[1]);
      name = word.substr(0, 2);
      // Everything after the letter is its value: "-tpng" means png. Short options therefore
      // cannot be joined: "-qv" reads as -q with the value "v" and is refused.
      if (word.size() > 2) value = word.substr(2);
    }
    if (rule == nullptr) return "unknown option '" + std::string(name) + "'";
    if (!rule->takes_value && value) {
      return "option '" + std::string(name) + "' takes no value";
    }
    if (rule->takes_value && !value) {
      if (i + 1 == words.size()) return "option '" + std::string(name) + "' needs a value";
      // The next word is taken whatever it looks like, which is what makes "-o -" work; moving the
      // index on keeps it from being read again as a file or an option.
      value = words[++i];
    }
    if (std::string error = apply(options, rule->flag, name, value.value_or("")); !error.empty()) {
      return error;
    }
    // Help ends the parsing at once, so later words are not even checked. A wrong option before it
    // has already returned its error.
    if (options.command == Command::help) return "";
  }
  return "";
}

// What each command needs besides its options.
std::string check_files(const Options& options) {
  const std::size_t stdin_count = static_cast<std::size_t>(
      std::count(options.files.begin(), options.files.end(), std::string("-")));
  switch (options.command) {
    case Command::convert:
      if (options.files.empty()) return "no input files";
      if (stdin_count > 1) return "standard input ('-') can be read only once";
      // An output that was not given compares unequal to "-", so this test needs no separate check
      // for it.
      if (options.files.size() > 1 && options.output == "-") {
        return "-o - writes one picture to standard output, and there are several inputs";
      }
      // Results go beside their input unless -o says where, and standard input has no place of its
      // own.
      if (stdin_count == 1 && !options.output) {
        return "a picture from standard input needs -o (a file, a folder or '-')";
      }
      // Looks at whether -z was given, not at its number, so "-z 0 -t bmp" is refused too.
      if (options.compression && options.to != OutputFormat::png) {
        return "--compression is for -t png";
      }
      // encoded_format gives PLANAR_UNKNOWN for png, bmp, djp and pmt, so these are the formats
      // refused here. With both options given, the message names --halve.
      if ((options.halve || options.nearest) && encoded_format(options.to) == PLANAR_UNKNOWN) {
        return std::string(options.halve ? "--halve" : "--nearest") +
               " is for -t vhp, mki, kty or blk";
      }
      // Only vhp, mki, kty and blk get past the test above, so with --halve this one turns away
      // mki and blk.
      if (options.halve && options.to != OutputFormat::vhp && options.to != OutputFormat::kty) {
        return "--halve makes 640 x 200 pictures, which only vhp and kty hold";
      }
      return "";
    case Command::info:
      if (options.files.empty()) return "no input files";
      if (stdin_count > 1) return "standard input ('-') can be read only once";
      return "";
    case Command::thumbnail:
      // Zero can only mean that -s was not given, since apply accepts no size below 1.
      if (options.thumbnail_size == 0) return "thumbnail needs -s SIZE";
      if (options.files.size() != 2) return "thumbnail takes one input and one output";
      return "";
    default:
      return "";
  }
}

}  // namespace

// An empty error means success, and only then are the options complete. The command must be the
// first word: an option in front of it, other than the help and version ones, is an error.
ParsedOptions parse_options(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  Options& options = parsed.options;
  if (args.empty()) {
    parsed.error = "no command given";
    return parsed;
  }
  const std::string& first = args.front();
  // help_for stays unset here, which makes usage_text give the help of all commands. Any words
  // after this one are ignored.
  if (first == "--help" || first == "-h" || first == "help") {
    options.command = Command::help;
    return parsed;
  }
  if (first == "--version") {
    options.command = Command::version;
    return parsed;
  }
  if (first == "convert") {
    options.command = Command::convert;
  } else if (first == "info") {
    options.command = Command::info;
  } else if (first == "thumbnail") {
    options.command = Command::thumbnail;
  } else {
    parsed.error = first.starts_with('-') ? "unknown option '" + first + "'"
                                          : "unknown command '" + first + "'";
    return parsed;
  }
  parsed.error = parse_command_words(options, std::span(args).subspan(1));
  // Asking for a command's help needs no files, so "planar convert --help" must not reach the
  // check that would say "no input files".
  if (parsed.error.empty() && options.command != Command::help) parsed.error = check_files(options);
  return parsed;
}

std::string usage_text(std::optional<Command> command) {
  // The numbers are typed into the text by hand, so a changed constant stops the build until the
  // text follows. The limits of -j and -s are not in the text; their error messages take them from
  // the constants.
  static_assert(kMaxCompression == 12 && kDefaultCompression == 9, "the text below names them");
  const std::string convert =
      "usage: planar convert [OPTIONS] FILE...\n"
      "Converts VHP, MAKI, KTY and BLK pictures, each beside its input unless -o says where;\n"
      "with -t vhp, mki, kty or blk, also PNG pictures.\n"
      "  -t, --to FORMAT      png (the default), bmp, djp or pmt; or vhp, mki, kty or blk,\n"
      "                       from PNG or from any of the four\n"
      "  -f, --from FORMAT    read every input as vhp, mki, kty or blk; otherwise PNG and\n"
      "                       MAKI are told by their magic, the others by the extension\n"
      "  -o, --output PATH    the output file of one input ('-': standard output), or the\n"
      "                       folder of several (made if missing)\n"
      "      --double         write a picture of pixels twice as tall as wide (640 x 200)\n"
      "                       with every row twice, as 640 x 400 (the default)\n"
      "      --no-double      keep 640 x 200 and record the pixel aspect in the file\n"
      "      --stored-levels  PNG: the palette as the decoder stores it (4-bit levels as\n"
      "                       v x 16) instead of v x 17\n"
      "  -z, --compression N  PNG: 0 (none) to 12 (smallest, slowest); default 9.\n"
      "                       Lower levels are faster and write larger files\n"
      "      --halve          vhp, kty: a 640 x 400 picture whose rows come in identical\n"
      "                       pairs becomes 640 x 200, pixels twice as tall as wide\n"
      "      --nearest        colours that do not fit go to the nearest that do (kty: its\n"
      "                       eight; others: the 16 most used), saying how many pixels changed\n"
      "  -j, --jobs N         pictures converted at once (default: the processors)\n"
      "  -q, --quiet          no progress and no summary; errors are still shown\n"
      "  -r, --recursive      walk the folders given, and mirror them under -o's folder\n"
      "  -v, --verbose        name each file skipped (not a picture) and why\n"
      "      --name-charset CHARSET\n"
      "                       archives: the code page of member names not in UTF-8\n"
      "                       (LHA: CP932 unless given)\n"
      "FILE '-' is standard input. A zip, LHA, tar, 7z or ISO 9660 archive is read as a\n"
      "folder: its pictures go into a folder named after it.\n";
  const std::string info =
      "usage: planar info [--json] [-r] [-f FORMAT] FILE...\n"
      "Prints path, format, size, colours, pixel aspect and warnings of each picture, also of\n"
      "the pictures in archives (zip, LHA, tar, 7z, ISO 9660).\n"
      "      --json           one JSON object per line\n"
      "  -f, --from FORMAT    read every input as vhp, mki, kty or blk\n"
      "  -r, --recursive      walk the folders given\n"
      "  -v, --verbose        name each file skipped (not a picture) and why\n"
      "      --name-charset CHARSET\n"
      "                       archives: the code page of member names not in UTF-8\n";
  const std::string thumbnail =
      "usage: planar thumbnail -s SIZE [-f FORMAT] IN OUT\n"
      "Writes an RGB PNG of the whole picture whose longer side is at most SIZE pixels.\n";
  // An unset command equals none of the three, and so gets the full text below, which joins the
  // same three parts and cannot differ from them.
  if (command == Command::convert) return convert;
  if (command == Command::info) return info;
  if (command == Command::thumbnail) return thumbnail;
  return "usage: planar convert [OPTIONS] FILE...     convert pictures, PNG unless told otherwise\n"
         "       planar info [--json] [-r] FILE...    what each file is\n"
         "       planar thumbnail -s SIZE IN OUT      a small PNG of one picture\n"
         "       planar --help | -h                   this text\n"
         "       planar --version                     the version\n"
         "\n" +
         convert + "\n" + info + "\n" + thumbnail +
         "\nExit status: 0 when every file was done, 1 when any failed, 2 for a bad command "
         "line.\n";
}

const char* output_extension(OutputFormat format) {
  // There is no default, so that a compiler can warn when a new format has no case. Until it has
  // one, it would get ".png" from the last line.
  switch (format) {
    case OutputFormat::bmp:
      return ".bmp";
    case OutputFormat::djp:
      return ".djp";
    case OutputFormat::pmt:
      return ".pmt";
    case OutputFormat::vhp:
      return ".vhp";
    case OutputFormat::mki:
      return ".mki";
    case OutputFormat::kty:
      return ".kty";
    case OutputFormat::blk:
      return ".blk";
    case OutputFormat::png:
      break;
  }
  return ".png";
}

// PLANAR_UNKNOWN means that the format is not one of the library's four picture formats;
// check_files relies on this to refuse --halve and --nearest. A new output format falls under it
// too unless it is given a case.
planar_format encoded_format(OutputFormat format) {
  switch (format) {
    case OutputFormat::vhp:
      return PLANAR_VHP;
    case OutputFormat::mki:
      return PLANAR_MAKI;
    case OutputFormat::kty:
      return PLANAR_KTY;
    case OutputFormat::blk:
      return PLANAR_BLK;
    default:
      return PLANAR_UNKNOWN;
  }
}

}  // namespace tool

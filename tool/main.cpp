// planar: converts whole folders of VHP, MAKI, KTY and BLK pictures into PNG (or BMP, DJP,
// PMT), tells what a file is, and makes thumbnails. See options.h for the command line.
#include <cstdio>

#include "tool/commands.h"
#include "tool/system.h"

#ifndef PLANAR_TOOL_VERSION
#error "PLANAR_TOOL_VERSION must give the version"
#endif

namespace {

tool::Environment read_environment() {
  tool::Environment environment;
  environment.processors = tool::usable_processors();
  environment.error_is_terminal = tool::standard_error_is_terminal();
  return environment;
}

}  // namespace

int main(int argc, char** argv) {
  tool::prepare_process();
  // The words are copied only while they are parsed.
  const tool::ParsedOptions parsed = tool::parse_options(tool::command_words(argc, argv));
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "planar: %s\nTry 'planar --help'.\n", parsed.error.c_str());
    return 2;
  }
  const tool::Options& options = parsed.options;
  switch (options.command) {
    case tool::Command::help:
      std::fputs(tool::usage_text(options.help_for).c_str(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case tool::Command::version:
      std::printf("planar %s (libplanar %s)\n", PLANAR_TOOL_VERSION, planar_version());
      return std::fflush(stdout) == 0 ? 0 : 1;
    case tool::Command::convert:
      return tool::run_convert(options, read_environment());
    case tool::Command::info:
      return tool::run_info(options);
    case tool::Command::thumbnail:
      return tool::run_thumbnail(options);
  }
  return 2;
}

// planar: converts whole folders of VHP, MAKI, KTY and BLK pictures into PNG (or BMP, DJP,
// PMT), tells what a file is, and makes thumbnails. See options.h for the command line.
#include <malloc.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "tool/commands.h"

#ifndef PLANAR_TOOL_VERSION
#error "PLANAR_TOOL_VERSION must give the version"
#endif

namespace {

constexpr int kHeapBlockLimit = 32 << 20;

tool::Environment read_environment() {
  tool::Environment environment;
  cpu_set_t usable;
  CPU_ZERO(&usable);
  if (sched_getaffinity(0, sizeof usable, &usable) == 0) {
    environment.processors = CPU_COUNT(&usable);
  } else {
    environment.processors = static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
  }
  environment.processors = std::max(1, environment.processors);
  environment.error_is_terminal = ::isatty(STDERR_FILENO) == 1;
  return environment;
}

}  // namespace

int main(int argc, char** argv) {
  // Every picture needs the same few buffers of a few hundred kilobytes. Kept in the heap
  // instead of being mapped and unmapped for each one, they are reused from picture to picture
  // without the page faults of fresh memory.
  mallopt(M_MMAP_THRESHOLD, kHeapBlockLimit);
  mallopt(M_TRIM_THRESHOLD, kHeapBlockLimit);
  // libarchive makes the local times of zip's and LHA's headers with mktime, header after
  // header and from several threads; with TZ unset the C library reads /etc/localtime again
  // at every call. Naming that same file once (before any thread starts) has it read once.
  ::setenv("TZ", ":/etc/localtime", 0);
  // The words are copied only while they are parsed.
  const tool::ParsedOptions parsed =
      tool::parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "planar: %s\nTry 'planar --help'.\n", parsed.error.c_str());
    return 2;
  }
  const tool::Options& options = parsed.options;
  // A closed pipe on standard output is a failed write with a reason, not a silent death; a
  // file-size limit (ulimit -f) fails the one file that passes it ("File too large").
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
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

// Reading an input whole and writing an output so that it is never seen half written.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tool {

// No picture file needs more: larger inputs are read only this far (a warning says so).
// Every format reads its file from the start and stops where the picture is complete.
constexpr std::size_t kMaxInputBytes = 16u << 20;

struct InputFile {
  std::vector<uint8_t> bytes;
  bool cut_short = false;  // the file is longer than kMaxInputBytes
  uint64_t file_size = 0;  // a regular file's own length, read or not; else 0
  dev_t device = 0;        // to tell whether an output would replace this input
  ino_t inode = 0;
  bool regular = false;
};

// Reads `path` ("-": standard input) into `input`, up to kMaxInputBytes. Gives "" or the
// system's reason.
std::string read_input(const std::string& path, InputFile& input);

// Writes `bytes` to `path` ("-": standard output). A regular file (or a new one) is written
// beside its final name and renamed over it, so that whatever happens the path holds either
// its old contents or all of the new; a new file gets the permissions a created file gets
// (0666 less `umask_bits`), a replaced one keeps its own. A device such as /dev/null is
// written directly. An output that is the input itself is refused. Gives "" or the reason.
std::string write_output(const std::string& path, const std::vector<uint8_t>& bytes,
                         mode_t umask_bits, const InputFile* input);

}  // namespace tool

// Reading an input whole, and writing an output so that it is never seen half written, never
// written through a link and never left behind as a stray file. files_posix.cpp does it on
// Linux, files_windows.cpp on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tool {

// No picture file needs more: larger inputs are read only this far (a warning says so).
// Every format reads its file from the start and stops where the picture is complete.
constexpr std::size_t kMaxInputBytes = 16u << 20;

// The reason given for an input or an output that is a FIFO, a socket or a device.
inline constexpr const char* kNotRegular = "not a regular file";

struct InputFile {
  std::vector<uint8_t> bytes;
  bool cut_short = false;  // the file is longer than kMaxInputBytes
  uint64_t file_size = 0;  // a regular file's own length, read or not; else 0
  uint64_t device = 0;     // to tell whether an output would replace this input
  uint64_t inode = 0;
  bool regular = false;
};

// A file as the system knows it, whatever the names that lead to it: its device and inode, or
// on Windows its volume and file index.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  auto operator<=>(const FileId&) const = default;
};

// Reads `path` ("-": standard input, which may be anything) into `input`, up to
// kMaxInputBytes. A named input must be a regular file: it is opened without waiting (a FIFO
// would block an open) and refused as kNotRegular otherwise. Gives "" or the reason.
std::string read_input(const std::string& path, InputFile& input);

// The file that `path` names, links followed ("-": standard input, when it is a regular file);
// false when there is none.
bool file_id(const std::string& path, FileId& id);

// What every output of a run must respect.
struct OutputRules {
  bool device_allowed = false;  // a device named as the output is written directly
  // New files are made without a name; false: under the hidden name first, as where the file
  // system cannot make a file without a name.
  bool unnamed = true;
  std::vector<FileId> inputs;  // sorted: files an output must never replace
};

// The hidden names that exist for a moment while outputs are put in place, so that a run
// ended by a signal removes them first (see end_outputs). Shared by the threads of a run.
struct Temporaries {
  std::mutex lock;
  bool ending = false;             // no output is put in place any more
  std::vector<std::string> paths;  // the hidden names that exist now
};

// Writes `bytes` to `path` ("-": standard output). The new file is made in the output's folder
// without a name and linked in under its final name, or under a short hidden one and renamed
// over an existing file, so that the path holds either its old contents or all of the new, and
// a killed run leaves no stray file (where the file system cannot make a file without a name,
// the bytes are written under the hidden name first). The name is replaced, never written
// through: a link there is replaced by the file, unless it leads to something that is not a
// regular file, which is refused as such output is. A new file gets the permissions a created
// file gets, a replaced one keeps its own (less set-user-ID and set-group-ID) and, where the
// system allows, its owner and group. A device is written directly when the rules allow it;
// any other output that is not a regular file fails (kNotRegular). An output that is `own` (the
// input of this output) or one of the rules' inputs is refused. Gives "" or the reason.
std::string write_output(const std::string& path, const std::vector<uint8_t>& bytes,
                         const OutputRules& rules, Temporaries& temporaries, const InputFile* own);

// For the thread that ends a run on a signal: waits a moment for an output being put in place,
// removes every hidden name that exists, and keeps every other output from being put in
// place. The lock stays held until the process ends.
void end_outputs(Temporaries& temporaries);

}  // namespace tool

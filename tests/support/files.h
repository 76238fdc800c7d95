// Small helpers the tests share: files, temporary folders, running a built program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& bytes);
bool file_exists(const std::string& path);

// A fresh folder under the system's temporary folder, removed with everything in it.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return path + "/" + name; }
  // Names of the entries in the folder, sorted.
  std::vector<std::string> entries() const;
};

struct ProcessResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;  // everything written to standard output
};

// How a program is run beyond its words.
struct RunOptions {
  // Standard input: /dev/null, or with `feed_input` a pipe that a helper process fills with
  // `input`, `piece_bytes` at a time (all at once when 0) with a pause of `pause_ms` after
  // each piece, as a slow writer upstream gives it.
  bool feed_input = false;
  Bytes input;
  std::size_t piece_bytes = 0;
  int pause_ms = 0;
  // The largest file the program may write, or 0 for no limit. A write past it fails (EFBIG)
  // after writing what still fits, as on a disk that fills up.
  long long file_size_limit = 0;
};

// Runs `binary` with the argument vector {argv0, args...} in folder `workdir` and collects
// its standard output.
ProcessResult run_process(const std::string& binary, const std::string& argv0,
                          const std::vector<std::string>& args, const std::string& workdir,
                          const RunOptions& options = {});

// The path of a built program (rondix, tesmar, gavrel or murket).
std::string program_path(const std::string& name);

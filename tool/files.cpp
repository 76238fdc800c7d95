// What both systems' sides of files.h share (files_sides.h), and the end of a run's outputs.
#include "tool/files.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "tool/files_sides.h"
#include "tool/signals.h"
#include "tool/system.h"

namespace tool {

namespace {

constexpr std::size_t kReadChunk = 1u << 16;
constexpr std::size_t kEndProbe = 4096;  // the read after a regular file's last byte: a page
constexpr std::chrono::milliseconds kEndingWait{1000};

}  // namespace

std::string read_whole(InputFile& input, ReadSome read_some, void* source) {
  // A regular file is read as its size says, then one small read finds its end: the buffer
  // never grows past what the file holds, as every fresh page of it costs a page fault. A file
  // that grows meanwhile, and any other input, is read on in chunks.
  const std::size_t expected =
      input.regular ? static_cast<std::size_t>(std::min<uint64_t>(input.file_size, kMaxInputBytes))
                    : 0;
  if (input.regular) input.bytes.reserve(expected + kEndProbe);
  std::size_t have = 0;
  std::string reason;
  while (have < kMaxInputBytes) {
    std::size_t want = kReadChunk;
    if (have < expected) {
      want = expected - have;
    } else if (input.regular && have == expected) {
      want = kEndProbe;
    }
    want = std::min(want, kMaxInputBytes - have);
    input.bytes.resize(have + want);
    const long got = read_some(source, input.bytes.data() + have, want, reason);
    if (got < 0) {
      input.bytes.clear();
      return reason;
    }
    have += static_cast<std::size_t>(got);
    if (got == 0) break;
  }
  input.bytes.resize(have);
  if (have == kMaxInputBytes) {
    uint8_t probe;
    input.cut_short = read_some(source, &probe, 1, reason) == 1;
  }
  return "";
}

std::string hidden_name() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<uint64_t> count{0};
  uint64_t random = name_randomness(count.fetch_add(1));
  std::string name = ".planar-";
  for (int i = 0; i < 6; ++i, random /= sizeof kLetters - 1) {
    name += kLetters[random % (sizeof kLetters - 1)];
  }
  return name;
}

void forget(Temporaries& temporaries, const std::string& path) {
  std::erase(temporaries.paths, path);
}

void end_outputs(Temporaries& temporaries) {
  // The lock is held by a thread only while it makes or changes a name, which takes moments;
  // on a file system that hangs, the names it knows are left rather than the run.
  if (!lock_within(temporaries.lock, kEndingWait)) return;
  temporaries.ending = true;
  for (const std::string& path : temporaries.paths) remove_file(path);
  temporaries.paths.clear();
}

}  // namespace tool

// What both systems' sides of files.h share: the loop that reads an input whole.
#include "tool/files.h"

#include <algorithm>

namespace tool {

namespace {

constexpr std::size_t kReadChunk = 1u << 16;
constexpr std::size_t kEndProbe = 4096;  // the read after a regular file's last byte: a page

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

}  // namespace tool

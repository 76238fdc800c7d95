// Archives read as folders: zip, LHA, tar (plain or compressed with gzip, bzip2, xz or zstd),
// 7z and ISO 9660, through libarchive, one member after another as a stream. Nothing is
// extracted to disk, and only the member at hand is held in memory.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tool/files.h"

namespace tool {

struct ArchiveReader;
struct ArchiveClose {
  void operator()(ArchiveReader* reader) const;
};
using Archive = std::unique_ptr<ArchiveReader, ArchiveClose>;

struct Member {
  std::string name;      // as UTF-8; a byte that cannot be decoded is kept as %XX
  bool regular = false;  // a file, not a folder, link or device
  bool folder = false;
  bool hard_link = false;  // tar: the bytes are another member's, given before it
  bool encrypted = false;
};

// What reading an archive came to.
enum class Step {
  ok,
  end,     // no more members
  failed,  // this member cannot be had; the next one may
  fatal,   // the archive can be read no further
};

// Opens `path` ("-": standard input, of which `stdin_head` was read already). `charset`
// (--name-charset, or "") is the code page of names that are not UTF-8. Gives nullptr and the
// reason when the archive cannot be opened.
Archive open_archive(const std::string& path, const std::vector<uint8_t>& stdin_head,
                     const std::string& charset, std::string& error);

// The next member's header; `error` says why when it is not Step::ok or Step::end.
Step next_member(ArchiveReader& reader, Member& member, std::string& error);

// Reads the member at hand on into `input` until it holds `upto` bytes or the member ends;
// at kMaxInputBytes the rest is left and `input.cut_short` says so.
Step read_member(ArchiveReader& reader, InputFile& input, std::size_t upto, std::string& error);

// True when no archive reader was built in (the tool then says so for every archive).
bool archives_supported();

// Gives "" when `charset` is a code page names can be decoded from, else the reason.
std::string check_charset(const std::string& charset);

// `bytes` as UTF-8: as they are when they are UTF-8, else decoded from `charset` (when given);
// every byte that still cannot be decoded, and every control character, as %XX.
std::string decode_name(const std::string& bytes, const std::string& charset);

}  // namespace tool

// Collections: the folders given with -r walked, and archives read as folders, expanded into
// the files they hold before anything is converted.
//
// A walk goes as `find` and `grep -r` do: depth first, each folder's names in byte order,
// links named on the command line followed and links met inside not (so a loop cannot hang
// it). Every file met is a picture when its content says so (MAKI's magic, or PNG's for -t
// vhp|mki|kty|blk) or its extension does (.vhp .mki .kty .blk in any case); an archive when its
// content says so; and otherwise skipped: not an error, but counted and, with -v, named.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tool/files.h"
#include "tool/options.h"

namespace tool {

enum class EntryKind { picture, archive, skipped, failed };

// One thing the inputs hold.
struct Entry {
  EntryKind kind = EntryKind::picture;
  std::string path;         // as named, or the walked folder's path joined with the names below
  std::string below;        // its path under -o's folder: "photos/2/a.vhp" (named: its own name)
  std::string reason;       // skipped or failed: why
  bool compressed = false;  // an archive by a compressor's magic alone: maybe no archive within
  // How many readers may take an archive's members side by side (0: one stream reads them).
  // In zip and LHA each member is compressed on its own and reached without decompressing
  // those before it, so their decompression can be shared out. A zip reader holds the whole
  // central directory (some 150 bytes a member), so a large zip gets fewer. Plain tar and
  // ISO 9660 hold their members as they are: one stream reads them as fast.
  std::size_t side_readers = 0;
  bool told = false;  // skipped and said so without -v: a file named that is our output
};

// The most readers an archive's members are shared out to (lanes.h), and the memory their
// copies of a zip's central directory may take together.
constexpr std::size_t kSideReaders = 4;
constexpr std::size_t kZipDirectoriesBytes = 1u << 20;
constexpr std::size_t kZipDirectoryBytesPerMember = 150;

struct Expansion {
  std::vector<Entry> entries;
  // Standard input, when named: the bytes read to tell what it is. The rest is still unread.
  std::vector<uint8_t> stdin_head;
  // A folder or an archive is among the inputs, so -o names a folder whatever their number.
  bool collections = false;
};

// The first bytes of a file, enough to tell a picture or an archive by its magic.
constexpr std::size_t kHeadBytes = 512;
// ISO 9660 says what it is in its first volume descriptor, past 32 KiB of system area.
constexpr std::size_t kIsoMagicOffset = 0x8001;
constexpr std::size_t kIsoMagicEnd = kIsoMagicOffset + 5;

struct Head {
  std::array<uint8_t, kHeadBytes> bytes{};
  std::size_t size = 0;
  bool iso = false;      // "CD001" at kIsoMagicOffset
  bool regular = false;  // a regular file: one whose name a folder's listing gave may be none
};

// What a file is, by its name (or a member's) and its first bytes.
enum class Kind { picture, archive, compressed, other };
bool has_picture_extension(const std::string& name, bool png_too);
Kind kind_of(const std::string& name, const Head& head, bool png_too);
// The same for bytes in memory (an archive's member).
Kind kind_of(const std::string& name, const std::vector<uint8_t>& bytes, bool png_too);

// How many readers may share out the members of the archive at `path` whose head is `head`.
std::size_t side_readers_for(const std::string& path, const Head& head);

// Pictures of PNG are inputs only for -t vhp, mki, kty or blk.
bool png_is_input(const Options& options);

// Expands the files named into what they hold.
Expansion expand_inputs(const Options& options);

// Standard input's whole content (up to kMaxInputBytes), of which `expansion` holds the start.
std::string finish_standard_input(const Expansion& expansion, InputFile& input);

// What an archive holds, told member by member as it is read.
struct MemberEvents {
  // A member that is not a picture (`member` "" for the archive itself).
  std::function<void(const std::string& member, const std::string& reason)> skipped;
  // A member that cannot be had, or the archive itself ("") when it cannot be read on.
  std::function<void(const std::string& member, const std::string& reason)> failed;
  // A picture, read whole into `input`; `path` is its name made safe to join below a folder.
  // Gives false to stop reading.
  std::function<bool(const std::string& member, const std::string& path, InputFile& input)> picture;
  // When set, a picture (told by its name) of an archive with `side_readers`, for
  // another reader to read: `index` counts the headers before it. Gives false to stop.
  std::function<bool(const std::string& member, const std::string& path, std::size_t index)> listed;
};

// Reads the archive of `entry` to its end (or until told to stop).
void read_archive(const Entry& entry, const Expansion& expansion, const Options& options,
                  const MemberEvents& events);

// The folder a collection's pictures go into: `path` without an archive's extension (".zip",
// ".lzh", ".tar.gz", ".tgz", ...); a name without one gets ".d", so that the folder is never the
// archive itself.
std::string collection_folder(const std::string& path);

// A member's path made safe to join below a folder: "\" as "/", empty parts and "." left out.
// Gives "" and the reason when the name is absolute or holds "..", or "" alone for a name that
// names nothing (the archive's own folder).
std::string safe_member_path(const std::string& name, std::string& reason);

}  // namespace tool

// The inputs expanded: folders walked, archives told by their content, other files skipped.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "tool/collection.h"
#include "tool/commands.h"
#include "tool/system.h"

namespace tool {

namespace {

// The first bytes of a regular file, and whether ISO 9660's magic is where it goes. A file
// that is not (any longer) a regular file is not opened for reading: a FIFO would block.
std::string read_head(const std::string& path, Head& head) {
  ReadableFile file = open_readable(path, false);
  if (file.handle == -1) return std::strerror(file.error);
  std::string reason;
  if (file.error != 0) {
    reason = std::strerror(file.error);
  } else if (file.regular) {
    head.regular = true;
    const ReadResult got = read_at(file, head.bytes.data(), head.bytes.size(), 0);
    if (got.bytes < 0) {
      reason = std::strerror(got.error);
    } else {
      head.size = static_cast<std::size_t>(got.bytes);
    }
    char magic[5];
    head.iso = file.size >= kIsoMagicEnd &&
               read_at(file, magic, sizeof magic, kIsoMagicOffset).bytes == sizeof magic &&
               std::memcmp(magic, "CD001", sizeof magic) == 0;
  }
  close_readable(file);
  return reason;
}

// Reads standard input until it holds `size` bytes or ends.
std::string read_standard_input(std::vector<uint8_t>& bytes, std::size_t size) {
  while (bytes.size() < size) {
    const std::size_t have = bytes.size();
    bytes.resize(size);
    const ReadResult got = read_stdin(bytes.data() + have, size - have);
    if (got.bytes <= 0) {
      bytes.resize(have);
      return got.bytes < 0 ? std::strerror(got.error) : "";
    }
    bytes.resize(have + static_cast<std::size_t>(got.bytes));
  }
  return "";
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string extension_of(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot <= start) return "";
  return lower(name.substr(dot));
}

Kind kind_of_bytes(const std::string& name, const uint8_t* data, std::size_t size, bool iso,
                   bool png_too) {
  if (has_picture_extension(name, png_too)) return Kind::picture;
  const auto starts = [&](std::size_t at, const char* magic, std::size_t length) {
    return size >= at + length && std::memcmp(data + at, magic, length) == 0;
  };
  if (starts(0, "MAKI01", 6)) return Kind::picture;
  if (png_too && starts(0, "\x89PNG\r\n\x1a\n", 8)) return Kind::picture;
  if (starts(0, "PK\x03\x04", 4) || starts(0, "PK\x05\x06", 4) || starts(0, "PK\x07\x08", 4) ||
      starts(0, "7z\xBC\xAF\x27\x1C", 6) || starts(257, "ustar", 5) || iso) {
    return Kind::archive;
  }
  // LHA: "-lh?-" or "-lz?-" after the header's size and checksum.
  if (size >= 7 && data[2] == '-' && data[3] == 'l' && (data[4] == 'h' || data[4] == 'z') &&
      data[6] == '-') {
    return Kind::archive;
  }
  if (starts(0, "\x1F\x8B", 2) || starts(0, "BZh", 3) ||
      starts(0,
             "\xFD"
             "7zXZ\0",
             6) ||
      starts(0, "\x5D\0\0", 3) || starts(0, "\x28\xB5\x2F\xFD", 4)) {
    return Kind::compressed;
  }
  return Kind::other;
}

// The number of members a zip's end of central directory gives, or nullopt when it cannot be
// found (or names more than its 16 bits hold: zip64).
std::optional<std::size_t> zip_member_count(const std::string& path) {
  constexpr std::size_t kEndRecord = 22;  // signature ... member count at 10, comment length
  constexpr std::size_t kLongestComment = 0xFFFF;
  ReadableFile file = open_readable(path, true);
  if (file.handle == -1) return std::nullopt;
  std::optional<std::size_t> count;
  if (file.error == 0 && file.regular && file.size >= kEndRecord) {
    const auto size = static_cast<std::size_t>(file.size);
    std::vector<uint8_t> tail(std::min(size, kEndRecord + kLongestComment));
    const uint64_t start = size - tail.size();
    if (read_at(file, tail.data(), tail.size(), start).bytes == static_cast<long>(tail.size())) {
      for (std::size_t at = tail.size() - kEndRecord + 1; at-- > 0;) {
        if (std::memcmp(tail.data() + at, "PK\x05\x06", 4) == 0) {
          const std::size_t members = tail[at + 10] | (tail[at + 11] << 8);
          if (members != 0xFFFF) count = members;
          break;
        }
      }
    }
  }
  close_readable(file);
  return count;
}

struct Walk {
  const Options& options;
  bool png_too = false;
  Expansion& expansion;
  // -o's folder when it is inside a folder walked: left out, so that a second run does not
  // take the first one's outputs for inputs.
  bool output_exists = false;
  uint64_t output_device = 0;
  uint64_t output_inode = 0;
};

bool is_output_folder(const Walk& walk, const std::string& path) {
  if (!walk.output_exists) return false;
  const PathId id = path_id(path, false);
  return id.found && id.device == walk.output_device && id.inode == walk.output_inode;
}

void add(Walk& walk, EntryKind kind, const std::string& path, const std::string& below,
         const std::string& reason = "") {
  walk.expansion.entries.push_back({kind, path, below, reason});
}

// One regular file met in a walk, or named without a picture's extension.
void add_file(Walk& walk, const std::string& path, const std::string& below, bool named) {
  if (has_picture_extension(path, walk.png_too)) return add(walk, EntryKind::picture, path, below);
  Head head;
  if (std::string reason = read_head(path, head); !reason.empty()) {
    return add(walk, EntryKind::failed, path, below, reason);
  }
  // Where a folder's listing cannot tell (Windows, for a Unix FIFO seen through Wine), the
  // file opened says it is no regular file.
  if (!named && !head.regular) return add(walk, EntryKind::skipped, path, below, kNotRegular);
  switch (kind_of(path, head, walk.png_too)) {
    case Kind::picture:
      return add(walk, EntryKind::picture, path, below);
    case Kind::archive:
    case Kind::compressed:
      walk.expansion.collections = true;
      add(walk, EntryKind::archive, path, below);
      walk.expansion.entries.back().compressed =
          kind_of(path, head, walk.png_too) == Kind::compressed;
      walk.expansion.entries.back().side_readers = side_readers_for(path, head);
      return;
    case Kind::other:
      break;
  }
  // A file named that is already what `convert` writes from the four formats (its PNG, BMP,
  // DJP or PMT) is skipped, and told, so that a folder converted once converts again. Any
  // other file named is tried as a picture, and fails with the reason it cannot be one.
  const Options& options = walk.options;
  if (named && options.command == Command::convert && options.from == PLANAR_UNKNOWN &&
      encoded_format(options.to) == PLANAR_UNKNOWN) {
    if (const char* kind = finished_kind(head.bytes.data(), head.size); kind != nullptr) {
      add(walk, EntryKind::skipped, path, below, std::string("already a ") + kind + " picture");
      walk.expansion.entries.back().told = true;
      return;
    }
  }
  if (named) return add(walk, EntryKind::picture, path, below);
  add(walk, EntryKind::skipped, path, below, "not a picture");
}

void walk_folder(Walk& walk, const std::string& path, const std::string& below) {
  std::vector<FolderEntry> entries;
  if (std::string reason = read_folder(path, entries); !reason.empty()) {
    return add(walk, EntryKind::failed, path, below, "cannot read the folder: " + reason);
  }
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  const std::string prefix = path.ends_with('/') ? path : path + "/";
  for (const FolderEntry& entry : entries) {
    const std::string inner = prefix + entry.name;
    const std::string inner_below = below.empty() ? entry.name : below + "/" + entry.name;
    switch (entry.type) {
      case FileType::regular:
        add_file(walk, inner, inner_below, false);
        break;
      case FileType::folder:
        if (!is_output_folder(walk, inner)) walk_folder(walk, inner, inner_below);
        break;
      case FileType::link:
        add(walk, EntryKind::skipped, inner, inner_below,
            "a symbolic link (links inside a folder are not followed)");
        break;
      case FileType::other:
        add(walk, EntryKind::skipped, inner, inner_below, "not a regular file");
        break;
      case FileType::missing:
        add(walk, EntryKind::failed, inner, inner_below, std::strerror(ENOENT));
        break;
    }
  }
}

// A walked folder's first level under -o: its own name, as `cp -r` makes it ("." and "/"
// have none: what they hold goes straight below).
std::string top_name(std::string path) {
  while (path.size() > std::max<std::size_t>(root_length(path), 1) && path.ends_with('/')) {
    path.pop_back();
  }
  if (path.size() <= root_length(path)) return "";  // a root, or a drive on Windows
  const std::size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name == "." || name == ".." || name == "/") return "";
  return name;
}

}  // namespace

std::size_t side_readers_for(const std::string& path, const Head& head) {
  const uint8_t* data = head.bytes.data();
  if (head.size >= 7 && data[2] == '-' && data[3] == 'l' && data[6] == '-') return kSideReaders;
  if (head.size < 4 || std::memcmp(data, "PK\x03\x04", 4) != 0) return 0;
  const std::optional<std::size_t> members = zip_member_count(path);
  if (!members) return 0;
  const std::size_t readers =
      kZipDirectoriesBytes / (std::max<std::size_t>(1, *members) * kZipDirectoryBytesPerMember);
  // One side reader besides the planning thread's own is no gain.
  return readers >= 2 ? std::min(readers, kSideReaders) : 0;
}

bool png_is_input(const Options& options) {
  return encoded_format(options.to) != PLANAR_UNKNOWN && options.from == PLANAR_UNKNOWN;
}

bool has_picture_extension(const std::string& name, bool png_too) {
  const std::string extension = extension_of(name);
  return extension == ".vhp" || extension == ".mki" || extension == ".kty" || extension == ".blk" ||
         (png_too && extension == ".png");
}

Kind kind_of(const std::string& name, const Head& head, bool png_too) {
  return kind_of_bytes(name, head.bytes.data(), head.size, head.iso, png_too);
}

Kind kind_of(const std::string& name, const std::vector<uint8_t>& bytes, bool png_too) {
  const bool iso =
      bytes.size() >= kIsoMagicEnd && std::memcmp(bytes.data() + kIsoMagicOffset, "CD001", 5) == 0;
  return kind_of_bytes(name, bytes.data(), bytes.size(), iso, png_too);
}

Expansion expand_inputs(const Options& options) {
  Expansion expansion;
  expansion.entries.reserve(options.files.size());  // one each, unless folders are walked
  Walk walk{options, png_is_input(options), expansion};
  if (options.recursive && options.output && *options.output != "-") {
    if (const PathId id = path_id(*options.output, true); id.folder) {
      walk.output_exists = true;
      walk.output_device = id.device;
      walk.output_inode = id.inode;
    }
  }
  const char* verb = options.command == Command::info ? "read" : "convert";
  for (const std::string& path : options.files) {
    if (path == "-") {
      // Enough of standard input to tell an archive; a picture gets the rest when it is read.
      if (std::string reason = read_standard_input(expansion.stdin_head, kIsoMagicEnd);
          !reason.empty()) {
        add(walk, EntryKind::failed, path, "", reason);
        continue;
      }
      const Kind kind = kind_of("", expansion.stdin_head, walk.png_too);
      const bool archive = kind == Kind::archive || kind == Kind::compressed;
      if (archive) expansion.collections = true;
      add(walk, archive ? EntryKind::archive : EntryKind::picture, path, "");
      expansion.entries.back().compressed = kind == Kind::compressed;
      continue;
    }
    const std::string name = top_name(path);
    if (has_picture_extension(path, walk.png_too)) {
      add(walk, EntryKind::picture, path, name);
      continue;
    }
    switch (type_at(path, true)) {
      case FileType::folder:
        if (!options.recursive) {
          add(walk, EntryKind::failed, path, name,
              std::string(std::strerror(EISDIR)) + " (use -r to " + verb + " what it holds)");
        } else {
          expansion.collections = true;
          walk_folder(walk, path, name);
        }
        break;
      case FileType::regular:
        add_file(walk, path, name, true);
        break;
      default:
        // Missing, or not a regular file: read as a picture, it fails with the reason.
        add(walk, EntryKind::picture, path, name);
        break;
    }
  }
  return expansion;
}

std::string finish_standard_input(const Expansion& expansion, InputFile& input) {
  input.bytes = expansion.stdin_head;
  input.cut_short = false;
  const PathId id = standard_input_id();
  input.regular = id.regular;
  input.device = id.device;
  input.inode = id.inode;
  if (std::string reason = read_standard_input(input.bytes, kMaxInputBytes); !reason.empty()) {
    return reason;
  }
  if (input.bytes.size() == kMaxInputBytes) {
    std::vector<uint8_t> probe;
    read_standard_input(probe, 1);
    input.cut_short = !probe.empty();
  }
  return "";
}

std::string collection_folder(const std::string& path) {
  std::string folder = path;
  while (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
  const std::string extension = extension_of(folder);
  if (extension.empty()) return folder + ".d";
  folder.resize(folder.size() - extension.size());
  if (extension_of(folder) == ".tar") folder.resize(folder.size() - 4);
  return folder;
}

std::string safe_member_path(const std::string& name, std::string& reason) {
  std::string path = name;
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.starts_with('/') || (path.size() >= 2 && path[1] == ':')) {
    reason = "not converted: its name is absolute";
    return "";
  }
  std::string safe;
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    if (part == "..") {
      reason = "not converted: its name leads out of the archive's folder (\"..\")";
      return "";
    }
    if (part.empty() || part == ".") {
      at = end + 1;
      continue;
    }
    if (std::string refused = name_refusal(part); !refused.empty()) {
      reason = "not converted: " + refused;
      return "";
    }
    safe += (safe.empty() ? "" : "/") + part;
    at = end + 1;
  }
  return safe;
}

}  // namespace tool

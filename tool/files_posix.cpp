// Inputs and outputs on Linux (see files.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "tool/files.h"
#include "tool/files_sides.h"
#include "tool/signals.h"

namespace tool {

namespace {

std::string system_reason() { return std::strerror(errno); }

// Closes a descriptor when it goes out of scope, unless released.
struct Descriptor {
  int fd = -1;
  explicit Descriptor(int value) : fd(value) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

// Reads from the descriptor `source` points to, an interrupted read made again.
long read_descriptor(void* source, void* data, std::size_t size, std::string& reason) {
  for (;;) {
    const ssize_t got = ::read(*static_cast<int*>(source), data, size);
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR) {
      reason = system_reason();
      return -1;
    }
  }
}

// Writes all of `bytes`; false with errno set when the system refuses some.
bool write_all(int fd, const std::vector<uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

// The parts of an output's path: its folder (opened, links followed as for any folder) and the
// name inside it (never followed).
struct Place {
  std::string folder;
  std::string name;
};

Place place_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Opens a named input without waiting for anything (a FIFO's writer, a device) and refuses
// what is not a regular file. Gives "" or the reason, with `info` filled in.
std::string open_named_input(const std::string& path, Descriptor& file, struct stat& info) {
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (file.fd < 0) {
    // A socket cannot be opened at all (ENXIO): it is named for what it is.
    const int opening = errno;
    if (::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) return kNotRegular;
    return std::strerror(opening);
  }
  if (::fstat(file.fd, &info) != 0) return system_reason();
  if (S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
  if (!S_ISREG(info.st_mode)) return kNotRegular;
  return "";
}

// What a replaced file hands on to the new one.
struct Kept {
  bool replacing = false;  // an existing regular file is replaced
  mode_t mode = 0;         // its permission bits, less set-user-ID and set-group-ID
  uid_t owner = 0;
  gid_t group = 0;
};

// Gives the new file the old one's owner and group where the system allows it (the group
// alone where only that is allowed), then its permission bits.
std::string hand_on(int fd, const Kept& kept) {
  if (!kept.replacing) return "";
  if ((kept.owner != ::geteuid() || kept.group != ::getegid()) &&
      ::fchown(fd, kept.owner, kept.group) != 0) {
    [[maybe_unused]] const int ignored = ::fchown(fd, static_cast<uid_t>(-1), kept.group);
  }
  return ::fchmod(fd, kept.mode) == 0 ? "" : system_reason();
}

// Holds off the signals, and the thread that ends the run, while a name is made or changed.
struct Section {
  HeldSignals held;
  std::unique_lock<std::mutex> hold;
  explicit Section(Temporaries& temporaries) : hold(temporaries.lock) {}
};

// The result of linking a file made without a name: 0, an errno value, or kNoUnnamedLink where
// neither /proc nor the right to link by descriptor is there.
constexpr int kNoUnnamedLink = -1;

int link_unnamed(int fd, int folder, const std::string& name) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, proc.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  const int first = errno;
  if (first != ENOENT) return first;
  if (::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  return errno == EEXIST ? EEXIST : kNoUnnamedLink;
}

// Where the file system cannot make a file without a name: the bytes go under a hidden name,
// which is renamed over the output. A signal waits until the name is gone.
std::string put_by_hidden_name(int folder, const Place& place, const std::vector<uint8_t>& bytes,
                               const Kept& kept, Temporaries& temporaries) {
  const HeldSignals held;
  std::string hidden, hidden_path;
  Descriptor file(-1);
  {
    const std::unique_lock<std::mutex> hold(temporaries.lock);
    if (temporaries.ending) return kEnding;
    for (int tries = 0; file.fd < 0 && tries < kNameTries; ++tries) {
      hidden = hidden_name();
      file.fd = ::openat(folder, hidden.c_str(),
                         O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (file.fd < 0 && errno != EEXIST) return system_reason();
    }
    if (file.fd < 0) return std::strerror(EEXIST);
    hidden_path = place.folder + "/" + hidden;
    temporaries.paths.push_back(hidden_path);
  }
  std::string failure = hand_on(file.fd, kept);
  if (failure.empty() && !write_all(file.fd, bytes)) failure = system_reason();
  if (failure.empty()) {
    const int closed = ::close(file.fd);
    file.fd = -1;
    if (closed != 0) failure = system_reason();
  }
  const std::unique_lock<std::mutex> hold(temporaries.lock);
  if (temporaries.ending) return kEnding;  // the name is removed by the ending thread
  if (failure.empty() && ::renameat(folder, hidden.c_str(), folder, place.name.c_str()) != 0) {
    failure = system_reason();
  }
  if (!failure.empty()) ::unlinkat(folder, hidden.c_str(), 0);
  forget(temporaries, hidden_path);
  return failure;
}

// Makes the file without a name in its folder, writes it and links it in: under its own name
// when there was none, else under a hidden name renamed over the old file.
std::string put_in_place(int folder, const Place& place, const std::vector<uint8_t>& bytes,
                         const Kept& kept, Temporaries& temporaries, bool unnamed) {
  if (!unnamed) return put_by_hidden_name(folder, place, bytes, kept, temporaries);
  Descriptor file(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (file.fd < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
      return put_by_hidden_name(folder, place, bytes, kept, temporaries);
    }
    return system_reason();
  }
  if (std::string failure = hand_on(file.fd, kept); !failure.empty()) return failure;
  if (!write_all(file.fd, bytes)) return system_reason();
  {
    const Section section(temporaries);
    if (temporaries.ending) return kEnding;
    int linked = EEXIST;
    if (!kept.replacing) linked = link_unnamed(file.fd, folder, place.name);
    for (int tries = 0; linked == EEXIST && tries < kNameTries; ++tries) {
      // linkat never replaces a name: the file gets a hidden one, renamed over the output.
      const std::string hidden = hidden_name();
      const std::string hidden_path = place.folder + "/" + hidden;
      temporaries.paths.push_back(hidden_path);
      linked = link_unnamed(file.fd, folder, hidden);
      if (linked == 0 && ::renameat(folder, hidden.c_str(), folder, place.name.c_str()) != 0) {
        const int renaming = errno;
        ::unlinkat(folder, hidden.c_str(), 0);
        forget(temporaries, hidden_path);
        return std::strerror(renaming);
      }
      forget(temporaries, hidden_path);
    }
    if (linked == kNoUnnamedLink) {
      ::close(file.fd);  // its bytes are written again under a name
      file.fd = -1;
    } else if (linked != 0) {
      return std::strerror(linked);
    }
  }
  if (file.fd < 0) return put_by_hidden_name(folder, place, bytes, kept, temporaries);
  const int closed = ::close(file.fd);
  file.fd = -1;
  return closed == 0 ? "" : system_reason();
}

// A device named as the output gets the bytes as they come (it cannot be renamed over).
std::string write_device(int folder, const std::string& name, const std::vector<uint8_t>& bytes) {
  Descriptor device(
      ::openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (device.fd < 0) return errno == ELOOP ? kNotRegular : system_reason();
  struct stat info {};
  if (::fstat(device.fd, &info) != 0) return system_reason();
  if (!S_ISCHR(info.st_mode) && !S_ISBLK(info.st_mode)) return kNotRegular;
  const int flags = ::fcntl(device.fd, F_GETFL);
  if (flags < 0 || ::fcntl(device.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return system_reason();
  if (!write_all(device.fd, bytes)) return system_reason();
  const int closed = ::close(device.fd);
  device.fd = -1;
  return closed == 0 ? "" : system_reason();
}

bool is_input(const OutputRules& rules, const struct stat& info) {
  return std::binary_search(rules.inputs.begin(), rules.inputs.end(),
                            FileId{info.st_dev, info.st_ino});
}
}  // namespace

std::string read_input(const std::string& path, InputFile& input) {
  input.bytes.clear();
  input.cut_short = false;
  input.regular = false;
  const bool standard_input = path == "-";
  Descriptor named(-1);
  struct stat info {};
  if (standard_input) {
    // Standard input may be a pipe or a terminal; it is read as it comes and stays open.
    if (::fstat(STDIN_FILENO, &info) != 0) return system_reason();
  } else if (std::string reason = open_named_input(path, named, info); !reason.empty()) {
    return reason;
  }
  const int fd = standard_input ? STDIN_FILENO : named.fd;
  input.regular = S_ISREG(info.st_mode);
  input.file_size = input.regular ? static_cast<uint64_t>(info.st_size) : 0;
  input.device = info.st_dev;
  input.inode = info.st_ino;
  int source = fd;
  return read_whole(input, read_descriptor, &source);
}

bool file_id(const std::string& path, FileId& id) {
  struct stat info {};
  if (path == "-" ? ::fstat(STDIN_FILENO, &info) != 0 || !S_ISREG(info.st_mode)
                  : ::stat(path.c_str(), &info) != 0) {
    return false;
  }
  id = {info.st_dev, info.st_ino};
  return true;
}

std::string write_output(const std::string& path, const std::vector<uint8_t>& bytes,
                         const OutputRules& rules, Temporaries& temporaries, const InputFile* own) {
  if (path == "-") return write_all(STDOUT_FILENO, bytes) ? "" : system_reason();

  const Place place = place_of(path);
  if (place.name.empty()) return std::strerror(EISDIR);
  const Descriptor folder(::open(place.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd < 0) return system_reason();
  Kept kept;
  struct stat info {};
  if (::fstatat(folder.fd, place.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return system_reason();
  } else if (S_ISLNK(info.st_mode)) {
    // Replaced as a new file, unless it leads to what no output may be.
    struct stat target {};
    if (::fstatat(folder.fd, place.name.c_str(), &target, 0) == 0 && !S_ISREG(target.st_mode)) {
      return kNotRegular;
    }
  } else if (S_ISREG(info.st_mode)) {
    if (own != nullptr && info.st_dev == own->device && info.st_ino == own->inode) {
      return "the output would replace the input itself";
    }
    if (is_input(rules, info)) return "it is one of this run's inputs, which are never replaced";
    kept = {true, static_cast<mode_t>(info.st_mode & 07777 & ~(S_ISUID | S_ISGID)), info.st_uid,
            info.st_gid};
  } else if (S_ISDIR(info.st_mode)) {
    return std::strerror(EISDIR);
  } else if ((S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) && rules.device_allowed) {
    return write_device(folder.fd, place.name, bytes);
  } else {
    return kNotRegular;
  }
  return put_in_place(folder.fd, place, bytes, kept, temporaries, rules.unnamed);
}

}  // namespace tool

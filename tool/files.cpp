#include "tool/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace tool {

namespace {

constexpr std::size_t kReadChunk = 1u << 16;
constexpr std::size_t kEndProbe = 4096;  // the read after a regular file's last byte: a page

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

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool same_file(const struct stat& target, const InputFile* input) {
  return input != nullptr && input->regular && target.st_dev == input->device &&
         target.st_ino == input->inode;
}

// Into a temporary file beside `path`, then renamed over it.
std::string replace_file(const std::string& path, const std::vector<uint8_t>& bytes, mode_t mode) {
  // A hidden name in the same folder, so that the rename stays within one file system.
  std::string temporary = folder_of(path) + "/." + name_of(path) + ".XXXXXX";
  Descriptor file(::mkstemp(temporary.data()));
  if (file.fd < 0) return system_reason();
  std::string failure;
  if (::fchmod(file.fd, mode) != 0 || !write_all(file.fd, bytes)) {
    failure = system_reason();
  } else {
    const int closed = ::close(file.fd);
    file.fd = -1;
    if (closed != 0) {
      failure = system_reason();
    } else if (::rename(temporary.c_str(), path.c_str()) != 0) {
      failure = system_reason();
    }
  }
  if (!failure.empty()) ::unlink(temporary.c_str());
  return failure;
}

}  // namespace

std::string read_input(const std::string& path, InputFile& input) {
  input.bytes.clear();
  input.cut_short = false;
  input.regular = false;
  const bool standard_input = path == "-";
  Descriptor file(standard_input ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) return system_reason();
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return system_reason();
  if (S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
  input.regular = S_ISREG(info.st_mode);
  input.file_size = input.regular ? static_cast<uint64_t>(info.st_size) : 0;
  input.device = info.st_dev;
  input.inode = info.st_ino;
  // A regular file is read as its size says, then one small read finds its end: the buffer
  // never grows past what the file holds, as every fresh page of it costs a page fault. A file
  // that grows meanwhile, and any other input, is read on in chunks.
  const std::size_t expected =
      input.regular ? std::min<std::size_t>(static_cast<std::size_t>(info.st_size), kMaxInputBytes)
                    : 0;
  if (input.regular) input.bytes.reserve(expected + kEndProbe);
  std::size_t have = 0;
  while (have < kMaxInputBytes) {
    std::size_t want = kReadChunk;
    if (have < expected) {
      want = expected - have;
    } else if (input.regular && have == expected) {
      want = kEndProbe;
    }
    want = std::min(want, kMaxInputBytes - have);
    input.bytes.resize(have + want);
    const ssize_t got = ::read(file.fd, input.bytes.data() + have, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      const std::string reason = system_reason();
      input.bytes.clear();
      if (standard_input) file.fd = -1;
      return reason;
    }
    have += static_cast<std::size_t>(got);
    if (got == 0) break;
  }
  input.bytes.resize(have);
  if (have == kMaxInputBytes) {
    uint8_t probe;
    input.cut_short = ::read(file.fd, &probe, 1) == 1;
  }
  if (standard_input) file.fd = -1;  // standard input stays open
  return "";
}

std::string write_output(const std::string& path, const std::vector<uint8_t>& bytes,
                         mode_t umask_bits, const InputFile* input) {
  if (path == "-") return write_all(STDOUT_FILENO, bytes) ? "" : system_reason();

  std::string target = path;
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    // Replace what the link points at, not the link.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  if (::stat(target.c_str(), &info) != 0) {
    if (errno != ENOENT) return system_reason();
    return replace_file(target, bytes, 0666 & ~umask_bits);
  }
  if (same_file(info, input)) return "the output would replace the input itself";
  if (S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
  if (!S_ISREG(info.st_mode)) {
    // A device or a pipe cannot be renamed over; it gets the bytes as they come.
    Descriptor device(::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (device.fd < 0 || !write_all(device.fd, bytes)) return system_reason();
    const int closed = ::close(device.fd);
    device.fd = -1;
    return closed == 0 ? "" : system_reason();
  }
  return replace_file(target, bytes, info.st_mode & 07777);
}

}  // namespace tool

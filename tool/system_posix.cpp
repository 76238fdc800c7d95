// The system's side of planar on Linux (see system.h).
#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <locale.h>
#include <malloc.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tool/signals.h"
#include "tool/system.h"

namespace tool {

namespace {

// 32 << 20 is 33,554,432 bytes (32 MiB), the documented upper limit of glibc's mmap threshold on
// 64-bit systems. Setting it by hand also stops glibc from adjusting the threshold as it runs.
constexpr int kHeapBlockLimit = 32 << 20;

// (A glibc memory stream cannot take the writer's own stream buffer.)
ssize_t append_bytes(void* cookie, const char* data, std::size_t size) {
  auto* out = static_cast<std::vector<uint8_t>*>(cookie);
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);  // same type: one block copy
  out->insert(out->end(), bytes, bytes + size);
  return static_cast<ssize_t>(size);
}

}  // namespace

// Must run before any thread starts, since setenv is not thread-safe. Its last argument, 0, leaves
// a TZ the user has set as it is.
void prepare_process() {
  // Every picture needs the same few buffers of a few hundred kilobytes. Kept in the heap
  // instead of being mapped and unmapped for each one, they are reused from picture to picture
  // without the page faults of fresh memory.
  mallopt(M_MMAP_THRESHOLD, kHeapBlockLimit);
  // Goes with the line above: without it, a large free at the top of the heap would return the
  // pages to the system, and the next picture would fault them in again.
  mallopt(M_TRIM_THRESHOLD, kHeapBlockLimit);
  // libarchive makes the local times of zip's and LHA's headers with mktime, header after
  // header and from several threads; with TZ unset the C library reads /etc/localtime again
  // at every call. Naming that same file once (before any thread starts) has it read once.
  ::setenv("TZ", ":/etc/localtime", 0);
  // A closed pipe on standard output is a failed write with a reason, not a silent death; a
  // file-size limit (ulimit -f) fails the one file that passes it ("File too large").
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

// Counts the processors this process may run on, not those the machine has: under taskset with 4
// of 16 processors it gives 4.
int usable_processors() {
  int processors = 0;
  cpu_set_t usable;
  CPU_ZERO(&usable);
  if (sched_getaffinity(0, sizeof usable, &usable) == 0) {
    processors = CPU_COUNT(&usable);
  } else {
    // The affinity call fails when the kernel's mask is larger than cpu_set_t. sysconf may give
    // -1, which the max turns into 1.
    processors = static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
  }
  return std::max(1, processors);
}

bool standard_error_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

// A count of 0 is the end of the input. A read may return fewer bytes than asked for, as pipes
// often do, so a caller that needs a full block has to call again.
ReadResult read_stdin(void* data, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, data, size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ReadResult{-1, errno};
    return ReadResult{static_cast<long>(got), 0};
  }
}

std::vector<std::string> command_words(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

std::size_t root_length(const std::string& path) { return path.starts_with('/') ? 1 : 0; }

// Names that differ only in case are different files here, so the name is its own key; the Windows
// side folds case.
std::string name_key(const std::string& name) { return name; }

std::string name_refusal(const std::string&) { return ""; }

std::FILE* open_memory_stream(MemoryStream& stream) {
  // The cookie is the caller's vector itself, so it must outlive the stream. Bytes reach it when
  // stdio flushes, so it is complete only after fflush or fclose. With no seek function, the
  // stream can only be written front to back.
  return fopencookie(stream.out, "wb",
                     cookie_io_functions_t{nullptr, append_bytes, nullptr, nullptr});
}

bool finish_memory_stream(MemoryStream&) { return true; }

TextDecoder open_text_decoder(const std::string& charset) {
  const iconv_t convert = ::iconv_open("UTF-8", charset.c_str());
  // iconv_open reports failure as -1, not null, so it is translated here: the other functions take
  // the handle as a plain pointer.
  if (convert == reinterpret_cast<iconv_t>(-1)) return TextDecoder{};
  return TextDecoder{convert};
}

const char* text_decoder_names_hint() { return "iconv -l lists them"; }

void close_text_decoder(TextDecoder& decoder) {
  if (decoder.handle != nullptr) ::iconv_close(static_cast<iconv_t>(decoder.handle));
  decoder.handle = nullptr;
}

// iconv moves all four positions itself, so after output_full the caller can make room and go on
// from where it stopped.
DecodeStop decode_text(const TextDecoder& decoder, const char*& in, std::size_t& in_left,
                       char*& out, std::size_t& room) {
  char* from = const_cast<char*>(in);
  const std::size_t done =
      ::iconv(static_cast<iconv_t>(decoder.handle), &from, &in_left, &out, &room);
  const int reason = errno;
  in = from;
  if (done != static_cast<std::size_t>(-1)) return DecodeStop::done;
  // What remains is an invalid sequence (EILSEQ) or a character cut off at the end of the input
  // (EINVAL); both count as a bad byte, with `in` left pointing at it.
  return reason == E2BIG ? DecodeStop::output_full : DecodeStop::bad_byte;
}

// Null buffers put iconv back in its initial shift state. Otherwise a name that ends in the middle
// of a shifted run, as ISO-2022-JP allows, would garble the next one.
void reset_text_decoder(const TextDecoder& decoder) {
  ::iconv(static_cast<iconv_t>(decoder.handle), nullptr, nullptr, nullptr, nullptr);
}

bool archive_decodes_names() { return false; }

Utf8Locale make_utf8_locale() {
  // Only the character type category is UTF-8; the others stay those of the "C" locale. A failure
  // gives a null handle, with which ThreadLocaleScope changes nothing.
  return Utf8Locale{::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))};
}

void free_utf8_locale(Utf8Locale locale) {
  if (locale.handle != nullptr) ::freelocale(static_cast<locale_t>(locale.handle));
}

ThreadLocaleScope::ThreadLocaleScope(Utf8Locale locale) {
  // uselocale changes the calling thread alone, so the scope must end on the thread that began it,
  // and before the locale is freed.
  if (locale.handle != nullptr) before = ::uselocale(static_cast<locale_t>(locale.handle));
}

ThreadLocaleScope::~ThreadLocaleScope() {
  if (before != nullptr) ::uselocale(static_cast<locale_t>(before));
}

bool is_folder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Follows links, so a link whose target is gone does not exist here, while type_at without
// `follow` reports it as a link.
bool path_exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

int make_folder(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno; }

bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0; }

uint64_t name_randomness(uint64_t count) {
  uint64_t random = 0;
  // GRND_NONBLOCK gives up rather than wait for the kernel's pool early in a boot. The fallback
  // then relies on `count` to differ between calls: process 1234 with count 5 gives 1234003707.
  if (::getrandom(&random, sizeof random, GRND_NONBLOCK) == sizeof random) return random;
  return static_cast<uint64_t>(::getpid()) * 1000003u + count;
}

std::string working_folder() {
  std::vector<char> buffer(PATH_MAX);
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return "";
  return buffer.data();
}

namespace {

FileType type_of(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return FileType::regular;
  if (S_ISDIR(info.st_mode)) return FileType::folder;
  if (S_ISLNK(info.st_mode)) return FileType::link;
  return FileType::other;
}

// Device and inode together identify a file; an inode number alone repeats across file systems.
PathId id_of(const struct stat& info) {
  return PathId{true, S_ISDIR(info.st_mode), S_ISREG(info.st_mode),
                static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

}  // namespace

FileType type_at(const std::string& path, bool follow) {
  struct stat info {};
  const int status = follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  return status == 0 ? type_of(info) : FileType::missing;
}

// Appends to `entries` without clearing it, and entries read before a failure stay there. An empty
// string means success.
std::string read_folder(const std::string& path, std::vector<FolderEntry>& entries) {
  DIR* folder = ::opendir(path.c_str());
  if (folder == nullptr) return std::strerror(errno);
  const std::string prefix = path.ends_with('/') ? path : path + "/";
  errno = 0;
  while (const dirent* found = ::readdir(folder)) {
    const std::string name = found->d_name;
    if (name == "." || name == "..") continue;
    FileType type = FileType::other;
    switch (found->d_type) {
      case DT_REG:
        type = FileType::regular;
        break;
      case DT_DIR:
        type = FileType::folder;
        break;
      case DT_LNK:
        type = FileType::link;
        break;
      case DT_UNKNOWN:
        // Some file systems do not fill in d_type. Asking without following keeps a link a link,
        // as DT_LNK does.
        type = type_at(prefix + name, false);
        break;
      default:
        break;
    }
    entries.push_back({name, type});
    // readdir returns null both at the end and on an error, and only errno tells them apart, so
    // whatever the loop body left there has to be cleared.
    errno = 0;
  }
  // Saved first because closedir may change errno.
  const int reason = errno;
  ::closedir(folder);
  if (reason != 0) return std::strerror(reason);
  return "";
}

PathId path_id(const std::string& path, bool follow) {
  struct stat info {};
  const int status = follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  return status == 0 ? id_of(info) : PathId{};
}

PathId standard_input_id() {
  struct stat info {};
  return ::fstat(STDIN_FILENO, &info) == 0 ? id_of(info) : PathId{};
}

ReadableFile open_readable(const std::string& path, bool follow) {
  ReadableFile file;
  // O_NONBLOCK keeps the open of a named pipe without a writer from hanging. With O_NOFOLLOW a
  // link as the last part of the path fails with ELOOP.
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    file.error = errno;
    return file;
  }
  file.handle = fd;
  struct stat info {};
  // Asks the descriptor, not the path, so the facts are those of the file opened even if the path
  // is replaced meanwhile. On failure both handle and error are set, and the file still has to be
  // closed.
  if (::fstat(fd, &info) != 0) {
    file.error = errno;
  } else {
    file.regular = S_ISREG(info.st_mode);
    file.size = static_cast<uint64_t>(info.st_size);
  }
  return file;
}

// pread leaves the file's own position alone, so threads can read through one descriptor at once.
ReadResult read_at(const ReadableFile& file, void* data, std::size_t size, uint64_t offset) {
  const ssize_t got =
      ::pread(static_cast<int>(file.handle), data, size, static_cast<off_t>(offset));
  if (got < 0) return ReadResult{-1, errno};
  return ReadResult{static_cast<long>(got), 0};
}

void close_readable(ReadableFile& file) {
  if (file.handle >= 0) ::close(static_cast<int>(file.handle));
  file.handle = -1;
}

FinishedCounter open_finished_counter() { return FinishedCounter{eventfd(0, EFD_CLOEXEC)}; }

// The eventfd adds up the writes: three workers that finish before the next wait leave a 3, which
// one read takes back to 0. One wake-up can thus stand for several finished workers.
void count_finished(const FinishedCounter& counter) {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t wrote =
      ::write(static_cast<int>(counter.handle), &one, sizeof one);
}

void close_finished_counter(FinishedCounter& counter) {
  if (counter.handle >= 0) ::close(static_cast<int>(counter.handle));
  counter.handle = -1;
}

// Returns 0 for a finished worker, a timeout or an interrupted poll alike, so the caller has to
// look for finished work itself.
int wait_for_workers(const FinishedCounter& counter, const SignalWatch& watch, int timeout_ms) {
  const int counter_fd = static_cast<int>(counter.handle);
  const int watch_fd = static_cast<int>(watch.handle);
  pollfd watched[2] = {{counter_fd, POLLIN, 0}, {watch_fd, POLLIN, 0}};
  // The watch comes second so that a count of 1 leaves it out when there is none.
  const int ready = ::poll(watched, watch_fd >= 0 ? 2 : 1, timeout_ms);
  if (ready > 0 && (watched[0].revents & POLLIN)) {
    uint64_t count = 0;  // read, so that the counter is not readable again
    [[maybe_unused]] const ssize_t got = ::read(counter_fd, &count, sizeof count);
  }
  if (ready > 0 && watch_fd >= 0 && (watched[1].revents & POLLIN)) return take_stop_signal(watch);
  return 0;
}

}  // namespace tool

// The system's side of planar: the calls that are not the same from one system to another,
// as plain functions, so that the tool's own files need no system header. system_posix.cpp
// has them for Linux.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tool {

struct SignalWatch;

// Once, first thing in main and before any thread starts: the heap, the time zone, and the
// signals that would end the process without a word.
void prepare_process();

// The processors this process may run on, at least 1.
int usable_processors();

// Whether standard error is a terminal, where the progress bar is shown.
bool standard_error_is_terminal();

// What a read gave: `bytes` read (0 at the end), or -1 and the errno-style `error`.
struct ReadResult {
  long bytes = 0;
  int error = 0;
};

// Reads up to `size` bytes of standard input into `data`; an interrupted read is made again.
ReadResult read_stdin(void* data, std::size_t size);

// The bytes a writer produces, caught in memory instead of a file: a stream, to be closed with
// fclose, whose writes append to `out`. Null when the system cannot make one.
std::FILE* open_appending_stream(std::vector<uint8_t>& out);

// A conversion of text from a character set into UTF-8; `handle` is null when the system does
// not know the set.
struct TextDecoder {
  void* handle = nullptr;
};
TextDecoder open_text_decoder(const std::string& charset);
void close_text_decoder(TextDecoder& decoder);

// Why a step of decoding stopped: all of the input taken, the output full, or a byte (or the
// sequence starting there) that the character set cannot take.
enum class DecodeStop { done, output_full, bad_byte };

// Decodes from `in` into `out` as far as it goes, both moved on past what was done.
DecodeStop decode_text(const TextDecoder& decoder, const char*& in, std::size_t& in_left,
                       char*& out, std::size_t& room);

// Back to the initial shift state, after a bad byte.
void reset_text_decoder(const TextDecoder& decoder);

// A locale whose character set is UTF-8 whatever the user's locale is; `handle` is null when
// the system has none.
struct Utf8Locale {
  void* handle = nullptr;
};

Utf8Locale make_utf8_locale();
void free_utf8_locale(Utf8Locale locale);

// Makes `locale` the calling thread's locale until the end of the scope; a null one changes
// nothing.
struct ThreadLocaleScope {
  explicit ThreadLocaleScope(Utf8Locale locale);
  ~ThreadLocaleScope();
  ThreadLocaleScope(const ThreadLocaleScope&) = delete;
  ThreadLocaleScope& operator=(const ThreadLocaleScope&) = delete;
  void* before = nullptr;
};

// Files and folders, by path. Errors are errno-style numbers (0: none).
bool is_folder(const std::string& path);  // a folder, or a link to one
bool path_exists(const std::string& path);
int make_folder(const std::string& path);  // EEXIST when something has the name already
// The working folder, or "" when the system cannot say.
std::string working_folder();

// What a path names.
enum class FileType { regular, folder, link, other, missing };

// What `path` is; a link is followed when `follow` says so.
FileType type_at(const std::string& path, bool follow);

struct FolderEntry {
  std::string name;
  FileType type = FileType::other;
};

// The names in a folder (without "." and ".."), with what each is; links are not followed.
// Gives "" or the system's reason.
std::string read_folder(const std::string& path, std::vector<FolderEntry>& entries);

// Which file a path (or standard input) is, to tell two names of one file apart from two files.
struct PathId {
  bool found = false;
  bool folder = false;
  bool regular = false;
  uint64_t device = 0;
  uint64_t inode = 0;
};
PathId path_id(const std::string& path, bool follow);
PathId standard_input_id();

// A file opened to read at offsets, without waiting (a FIFO would block), and what it is.
struct ReadableFile {
  int fd = -1;
  int error = 0;  // why it could not be opened or told what it is
  bool regular = false;
  uint64_t size = 0;
};
ReadableFile open_readable(const std::string& path, bool follow);
ReadResult read_at(const ReadableFile& file, void* data, std::size_t size, uint64_t offset);
void close_readable(ReadableFile& file);

// How the workers of a run wake the main thread when they are done, each once; the run counts
// them itself, so a wake-up the system could not give costs only a wait that times out.
struct FinishedCounter {
  int fd = -1;  // -1: the system gave none, and the waits only time out
};
FinishedCounter open_finished_counter();
void count_finished(const FinishedCounter& counter);
void close_finished_counter(FinishedCounter& counter);

// Waits up to `timeout_ms` for a worker to finish or a stopping signal of `watch` to arrive.
// Gives the signal that arrived, or 0.
int wait_for_workers(const FinishedCounter& counter, const SignalWatch& watch, int timeout_ms);

}  // namespace tool

// The system's side of planar: the calls that are not the same from one system to another,
// as plain functions, so that the tool's own files need no system header. system_posix.cpp
// has them for Linux, system_windows.cpp for Windows; files.h, signals.h and terminal.h are
// the rest of this interface, each with its own two sides.
//
// Paths are UTF-8 everywhere in the tool, with "/" between folders: on Windows the words of
// the command line arrive so (see command_words), and the system's side turns them into the
// wide-character paths of the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tool {

struct SignalWatch;

// Once, first thing in main and before any thread starts: the heap, the time zone, and the
// signals that would end the process without a word; on Windows the console's code page and
// binary standard streams too.
void prepare_process();

// The words of the command line after the program's name. On Windows they come from the
// wide-character command line as UTF-8, each backslash turned into "/", and a word with a wildcard
// (* or ?) outside quotes is replaced by the names it matches, in byte order, as the shells
// of other systems do; a word that matches nothing is kept as it is.
std::vector<std::string> command_words(int argc, char** argv);

// How much of `path` is its root: "/" (1) on Linux; "C:/", "//server/share/" or "/" on
// Windows; 0 for a relative path.
std::size_t root_length(const std::string& path);

// Why a part of an archive member's path cannot be a name here, or "": Windows takes no
// < > : " | ? * in a name (a ":" would name a stream of another file), no name ending in a dot
// or a space, and none of its devices' names (CON, NUL, COM1, ... with any extension).
std::string name_refusal(const std::string& part);

// What tells two names in one folder apart: the name itself, or where the file system takes
// upper and lower case as the same (Windows), the name in one case.
std::string name_key(const std::string& name);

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

// The bytes a writer produces, caught in memory instead of a file: open_memory_stream gives a
// stream for the writer, which closes it with fclose (null when the system cannot make one);
// finish_memory_stream then has every byte written in `out`, or gives false when they were
// lost. Where the system has no streams over memory, the bytes pass through a temporary file
// that is gone when the stream is finished.
struct MemoryStream {
  std::vector<uint8_t>* out = nullptr;
  intptr_t kept = -1;  // the system's own hold on the bytes, where it needs one
};
std::FILE* open_memory_stream(MemoryStream& stream);
bool finish_memory_stream(MemoryStream& stream);

// A conversion of text from a character set into UTF-8; `handle` is null when the system does
// not know the set.
struct TextDecoder {
  void* handle = nullptr;
};
TextDecoder open_text_decoder(const std::string& charset);
void close_text_decoder(TextDecoder& decoder);

// Where the user learns the names of the character sets open_text_decoder knows.
const char* text_decoder_names_hint();

// Why a step of decoding stopped: all of the input taken, the output full, or a byte (or the
// sequence starting there) that the character set cannot take.
enum class DecodeStop { done, output_full, bad_byte };

// Decodes from `in` into `out` as far as it goes, both moved on past what was done.
DecodeStop decode_text(const TextDecoder& decoder, const char*& in, std::size_t& in_left,
                       char*& out, std::size_t& room);

// Back to the initial shift state, after a bad byte.
void reset_text_decoder(const TextDecoder& decoder);

// Whether libarchive gives members' names as it does on Windows, where it has no iconv (see
// archive.cpp), rather than as on Linux, where in a UTF-8 locale every name comes as bytes.
bool archive_decodes_names();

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

// Removes the file `path` names (a link itself, not what it leads to); false when it cannot.
bool remove_file(const std::string& path);

// Bits to tell hidden names apart: the system's randomness, mixed with the process's id and
// `count` (a number the caller never gives twice) where the system has none.
uint64_t name_randomness(uint64_t count);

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
  intptr_t handle = -1;  // -1: not open
  int error = 0;         // why it could not be opened or told what it is
  bool regular = false;
  uint64_t size = 0;
};
ReadableFile open_readable(const std::string& path, bool follow);
ReadResult read_at(const ReadableFile& file, void* data, std::size_t size, uint64_t offset);
void close_readable(ReadableFile& file);

// How the workers of a run wake the main thread when they are done, each once; the run counts
// them itself, so a wake-up the system could not give costs only a wait that times out.
struct FinishedCounter {
  intptr_t handle = -1;  // -1: the system gave none, and the waits only time out
};
FinishedCounter open_finished_counter();
void count_finished(const FinishedCounter& counter);
void close_finished_counter(FinishedCounter& counter);

// Waits up to `timeout_ms` for a worker to finish or a stopping signal of `watch` to arrive.
// Gives the signal that arrived, or 0.
int wait_for_workers(const FinishedCounter& counter, const SignalWatch& watch, int timeout_ms);

}  // namespace tool

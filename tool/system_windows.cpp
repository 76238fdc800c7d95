// The system's side of planar on Windows (see system.h): the wide-character calls, with every
// path and name UTF-8 on the tool's side.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "tool/signals.h"
#include "tool/system.h"
#include "tool/windows_side.h"

namespace tool {

// ---- Text and paths ----------------------------------------------------------------------

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string narrow(const wchar_t* text, std::size_t size) {
  if (size == 0) return {};
  const int wide_size = static_cast<int>(size);
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, wide_size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(length, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, wide_size, out.data(), length, nullptr, nullptr);
  return out;
}

namespace {

// The system's usual limit on a path, less the room a folder's listing adds ("\*").
constexpr std::size_t kShortPathLimit = MAX_PATH - 12;

}  // namespace

std::wstring full_path(const std::wstring& path) {
  const DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (length == 0) return path;
  std::wstring full(length, L'\0');
  const DWORD written = GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
  if (written == 0 || written >= length) return path;
  full.resize(written);
  return full;
}

std::wstring wide_path(const std::string& path) {
  std::wstring wide = widen(path);
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  if (wide.size() < kShortPathLimit || wide.starts_with(L"\\\\?\\")) return wide;
  const std::wstring full = full_path(wide);
  if (full.starts_with(L"\\\\?\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    default:
      return 0;
  }
}

std::string reason_of(DWORD error) {
  if (const int number = errno_of(error); number != 0) return std::strerror(number);
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason = length > 0 ? narrow(text, length) : "";
  LocalFree(text);
  // The system's sentences end in a full stop and a line break; the tool's reasons do not.
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  return reason.empty() ? "system error " + std::to_string(error) : reason;
}

int set_errno_from(DWORD error) {
  const int number = errno_of(error);
  errno = number != 0 ? number : EIO;
  return errno;
}

bool facts_of(HANDLE handle, HandleFacts& facts) {
  facts = {};
  if (GetFileType(handle) != FILE_TYPE_DISK) return true;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return false;
  facts.disk = true;
  facts.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  facts.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  facts.volume = info.dwVolumeSerialNumber;
  facts.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // Only links lead elsewhere; other reparse points (files kept in a cloud, say) are the
    // files themselves.
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
      facts.link =
          tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT;
    }
  }
  return true;
}

HANDLE open_path(const std::string& path, DWORD access, bool follow) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  return CreateFileW(wide_path(path).c_str(), access,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     flags, nullptr);
}

// ---- The process ---------------------------------------------------------------------------

namespace {

UINT console_code_page = 0;  // the console's output code page before this process, or 0
bool error_console_shows_escapes = false;

}  // namespace

void restore_console() {
  if (console_code_page != 0) SetConsoleOutputCP(console_code_page);
  console_code_page = 0;
}

void prepare_process() {
  // Pictures and messages are bytes: "\n" ends a line, as on Linux, and a picture written to
  // standard output arrives whole.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // Messages are UTF-8; a console shows them so while the process runs, and gets its own code
  // page back at the end.
  DWORD mode = 0;
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  const bool error_is_console = GetConsoleMode(error, &mode) != 0;
  if (error_is_console || GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0) {
    console_code_page = GetConsoleOutputCP();
    if (console_code_page == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) console_code_page = 0;
    std::atexit(restore_console);
  }
  // The progress bar redraws its line with an escape sequence, which a console takes once
  // asked to.
  if (error_is_console && GetConsoleMode(error, &mode)) {
    error_console_shows_escapes =
        SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  }
  // An empty drive or a missing disk fails its file, with no window asking for a disk.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

int usable_processors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  int processors = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    processors = std::popcount(static_cast<uint64_t>(process));
  }
  if (processors == 0) {
    processors = static_cast<int>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
  }
  return std::max(1, processors);
}

bool standard_error_is_terminal() { return error_console_shows_escapes; }

// ---- The command line ----------------------------------------------------------------------

namespace {

// One word of the command line, and where its wildcards were outside quotes.
struct Word {
  std::wstring text;
  bool has_wildcard = false;
};

// The words of a command line as Windows programs take them apart: spaces and tabs between
// words; "..." quotes; 2n backslashes before a quote are n backslashes and the quote counts,
// 2n + 1 are n and a quote; other backslashes are themselves. The program's name is a word of
// its own, quoted or not, with no backslash rules.
std::vector<Word> split_command_line(const wchar_t* line) {
  std::vector<Word> words;
  const wchar_t* at = line;
  if (*at == L'"') {
    for (++at; *at != 0 && *at != L'"'; ++at) {
    }
    if (*at == L'"') ++at;
  } else {
    for (; *at != 0 && *at != L' ' && *at != L'\t'; ++at) {
    }
  }
  for (;;) {
    while (*at == L' ' || *at == L'\t') ++at;
    if (*at == 0) break;
    Word word;
    bool quoted = false;
    while (*at != 0 && (quoted || (*at != L' ' && *at != L'\t'))) {
      if (*at == L'\\') {
        std::size_t backslashes = 0;
        while (*at == L'\\') {
          ++backslashes;
          ++at;
        }
        if (*at == L'"') {
          word.text.append(backslashes / 2, L'\\');
          if (backslashes % 2 == 1) {
            word.text += L'"';
            ++at;
          }
        } else {
          word.text.append(backslashes, L'\\');
        }
      } else if (*at == L'"') {
        // Inside quotes, "" is one quote that keeps them open.
        if (quoted && at[1] == L'"') {
          word.text += L'"';
          at += 2;
        } else {
          quoted = !quoted;
          ++at;
        }
      } else {
        if (!quoted && (*at == L'*' || *at == L'?')) word.has_wildcard = true;
        word.text += *at++;
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

// Whether `name` matches `pattern` (* any run, ? one character), in one case.
bool matches(const wchar_t* pattern, const wchar_t* name) {
  const wchar_t* star = nullptr;
  const wchar_t* after_star = nullptr;
  while (*name != 0) {
    if (*pattern == L'*') {
      star = pattern++;
      after_star = name;
    } else if (*pattern == L'?' || (*pattern != 0 && *pattern == *name)) {
      ++pattern;
      ++name;
    } else if (star != nullptr) {
      pattern = star + 1;
      name = ++after_star;
    } else {
      return false;
    }
  }
  while (*pattern == L'*') ++pattern;
  return *pattern == 0;
}

std::wstring upper(std::wstring text) {
  if (!text.empty()) CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

// The names a word with wildcards in its last part matches, with the folder part as typed;
// none when its folder cannot be read.
std::vector<std::string> expand(const std::wstring& word) {
  const std::size_t cut = word.find_last_of(L"\\/:");
  const std::wstring folder = cut == std::wstring::npos ? L"" : word.substr(0, cut + 1);
  const std::wstring pattern = upper(word.substr(folder.size()));
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  const std::wstring listing = wide_path(narrow(folder)) + (folder.empty() ? L"*" : L"\\*");
  const HANDLE search =
      FindFirstFileExW(listing.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    if (matches(pattern.c_str(), upper(name).c_str())) names.push_back(narrow(folder + name));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::vector<std::string> command_words(int, char**) {
  std::vector<std::string> words;
  for (const Word& word : split_command_line(GetCommandLineW())) {
    std::vector<std::string> names;
    if (word.has_wildcard) names = expand(word.text);
    if (names.empty()) names.push_back(narrow(word.text));
    for (std::string& name : names) {
      std::replace(name.begin(), name.end(), '\\', '/');
      words.push_back(std::move(name));
    }
  }
  return words;
}

// ---- Paths and names -------------------------------------------------------------------------

std::size_t root_length(const std::string& path) {
  const auto letter = [&](std::size_t at) {
    return at < path.size() &&
           ((path[at] >= 'A' && path[at] <= 'Z') || (path[at] >= 'a' && path[at] <= 'z'));
  };
  // //?/C:/ and //?/UNC/server/share/: the system's own long forms.
  if (path.starts_with("//?/") || path.starts_with("//./")) {
    if (path.compare(4, 4, "UNC/") == 0) {
      std::size_t end = path.find('/', 8);
      if (end != std::string::npos) end = path.find('/', end + 1);
      return end == std::string::npos ? path.size() : end + 1;
    }
    if (letter(4) && path.size() > 5 && path[5] == ':') return path.size() > 6 ? 7 : 6;
    return 4;
  }
  // //server/share/
  if (path.starts_with("//")) {
    std::size_t end = path.find('/', 2);
    if (end != std::string::npos) end = path.find('/', end + 1);
    return end == std::string::npos ? path.size() : end + 1;
  }
  if (letter(0) && path.size() > 1 && path[1] == ':') {
    return path.size() > 2 && path[2] == '/' ? 3 : 2;  // C:/, or C: (the drive's own folder)
  }
  return path.starts_with('/') ? 1 : 0;
}

std::string name_key(const std::string& name) { return narrow(upper(widen(name))); }

std::string name_refusal(const std::string& part) {
  for (const char c : part) {
    if (std::strchr("<>:\"|?*", c) != nullptr || static_cast<unsigned char>(c) < 0x20) {
      return std::string("its name holds '") + c + "', which Windows does not take in a name";
    }
  }
  if (part.ends_with('.') || part.ends_with(' ')) {
    return "its name ends in a dot or a space, which Windows drops from a name";
  }
  // CON, PRN, AUX, NUL, COM0-9 and LPT0-9 name devices, with any extension after them.
  std::string stem = part.substr(0, part.find('.'));
  while (stem.ends_with(' ')) stem.pop_back();
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const bool device = stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" ||
                      (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
                       stem[3] >= '0' && stem[3] <= '9');
  if (device) return "its name " + stem + " is a device's on Windows";
  return "";
}

// ---- Standard input and memory streams -----------------------------------------------------

ReadResult read_stdin(void* data, std::size_t size) {
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (ReadFile(GetStdHandle(STD_INPUT_HANDLE), data, want, &got, nullptr)) {
    return ReadResult{static_cast<long>(got), 0};
  }
  const DWORD error = GetLastError();
  if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return ReadResult{0, 0};
  return ReadResult{-1, set_errno_from(error)};
}

std::FILE* open_memory_stream(MemoryStream& stream) {
  // The system has no stream over memory: the writer writes a temporary file, which the
  // system keeps in memory where it can and removes when its last descriptor is closed.
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH || GetTempFileNameW(folder, L"pla", 0, name) == 0) {
    return nullptr;
  }
  const int fd = _wopen(name, _O_RDWR | _O_BINARY | _O_TRUNC | _O_TEMPORARY | _O_SHORT_LIVED);
  if (fd < 0) {
    DeleteFileW(name);
    return nullptr;
  }
  const int kept = _dup(fd);
  std::FILE* file = kept < 0 ? nullptr : _fdopen(fd, "wb");
  if (file == nullptr) {
    if (kept >= 0) _close(kept);
    _close(fd);
    return nullptr;
  }
  stream.kept = kept;
  return file;
}

bool finish_memory_stream(MemoryStream& stream) {
  if (stream.kept < 0) return true;
  const int fd = static_cast<int>(stream.kept);
  stream.kept = -1;
  bool whole = _lseeki64(fd, 0, SEEK_SET) == 0;
  unsigned char block[1 << 16];
  for (int got = 0; whole && (got = _read(fd, block, sizeof block)) != 0;) {
    if (got < 0) {
      whole = false;
    } else {
      stream.out->insert(stream.out->end(), block, block + got);
    }
  }
  _close(fd);
  return whole;
}

// ---- Character sets of names ----------------------------------------------------------------

namespace {

struct Decoder {
  UINT code_page = 0;
  bool double_bytes = false;  // lead bytes start characters of two bytes
};

bool equal_ignoring_case(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != b[i]) return false;
  }
  return true;
}

// The code page of a character set's name: the names the code pages go by, and CPn, IBMn,
// WINDOWS-n and ISO-8859-n for any n.
UINT code_page_of(const std::string& name) {
  static const struct {
    const char* name;
    UINT code_page;
  } kNamed[] = {{"SHIFT_JIS", 932},   {"SHIFT-JIS", 932}, {"SJIS", 932},     {"MS_KANJI", 932},
                {"WINDOWS-31J", 932}, {"GBK", 936},       {"GB2312", 936},   {"EUC-CN", 936},
                {"UHC", 949},         {"EUC-KR", 949},    {"BIG5", 950},     {"BIG-5", 950},
                {"KOI8-R", 20866},    {"KOI8-U", 21866},  {"LATIN1", 28591}, {"US-ASCII", 20127},
                {"ASCII", 20127},     {"UTF-8", CP_UTF8}};
  for (const auto& named : kNamed) {
    if (equal_ignoring_case(name, named.name)) return named.code_page;
  }
  static const struct {
    const char* prefix;
    UINT base;
  } kNumbered[] = {
      {"CP", 0}, {"IBM", 0}, {"WINDOWS-", 0}, {"ISO-8859-", 28590}, {"ISO8859-", 28590}};
  for (const auto& numbered : kNumbered) {
    const std::size_t length = std::strlen(numbered.prefix);
    if (name.size() <= length || !equal_ignoring_case(name.substr(0, length), numbered.prefix)) {
      continue;
    }
    UINT number = 0;
    for (std::size_t i = length; i < name.size(); ++i) {
      if (name[i] < '0' || name[i] > '9' || number > 100000) return 0;
      number = number * 10 + static_cast<UINT>(name[i] - '0');
    }
    return numbered.base + number;
  }
  return 0;
}

}  // namespace

TextDecoder open_text_decoder(const std::string& charset) {
  const UINT code_page = code_page_of(charset);
  CPINFO info{};
  // Code pages of one or two bytes a character, whose characters can be told apart byte by
  // byte; UTF-8 names never reach a decoder.
  if (code_page == 0 || code_page == CP_UTF8 || !GetCPInfo(code_page, &info) ||
      info.MaxCharSize > 2) {
    return TextDecoder{};
  }
  auto* decoder = new Decoder{code_page, info.MaxCharSize == 2};
  return TextDecoder{decoder};
}

void close_text_decoder(TextDecoder& decoder) {
  delete static_cast<Decoder*>(decoder.handle);
  decoder.handle = nullptr;
}

const char* text_decoder_names_hint() { return "CPn takes any code page of the system"; }

DecodeStop decode_text(const TextDecoder& decoder, const char*& in, std::size_t& in_left,
                       char*& out, std::size_t& room) {
  const auto& code = *static_cast<const Decoder*>(decoder.handle);
  while (in_left > 0) {
    const bool lead = code.double_bytes && IsDBCSLeadByteEx(code.code_page, static_cast<BYTE>(*in));
    const int length = lead ? 2 : 1;
    if (static_cast<std::size_t>(length) > in_left) return DecodeStop::bad_byte;
    wchar_t wide[2];
    const int wide_length =
        MultiByteToWideChar(code.code_page, MB_ERR_INVALID_CHARS, in, length, wide, 2);
    // The system's tables give some bytes that stand for no character a control character
    // or one of private use (CP932's 0x80, 0xA0, 0xFD to 0xFF); they are bytes to escape.
    if (wide_length <= 0 || (wide[0] >= 0x80 && wide[0] <= 0x9F) ||
        (wide[0] >= 0xE000 && wide[0] <= 0xF8FF)) {
      return DecodeStop::bad_byte;
    }
    char utf8[8];
    const int utf8_length =
        WideCharToMultiByte(CP_UTF8, 0, wide, wide_length, utf8, sizeof utf8, nullptr, nullptr);
    if (utf8_length <= 0) return DecodeStop::bad_byte;
    if (static_cast<std::size_t>(utf8_length) > room) return DecodeStop::output_full;
    std::memcpy(out, utf8, static_cast<std::size_t>(utf8_length));
    out += utf8_length;
    room -= static_cast<std::size_t>(utf8_length);
    in += length;
    in_left -= static_cast<std::size_t>(length);
  }
  return DecodeStop::done;
}

void reset_text_decoder(const TextDecoder&) {}  // the code pages taken have no shift states

bool archive_decodes_names() { return true; }

// Names pass through libarchive as UTF-8 whatever the locale: no locale is needed.
Utf8Locale make_utf8_locale() { return Utf8Locale{}; }
void free_utf8_locale(Utf8Locale) {}
ThreadLocaleScope::ThreadLocaleScope(Utf8Locale) {}
ThreadLocaleScope::~ThreadLocaleScope() = default;

// ---- Files and folders ---------------------------------------------------------------------

bool is_folder(const std::string& path) { return type_at(path, true) == FileType::folder; }

bool path_exists(const std::string& path) { return type_at(path, true) != FileType::missing; }

int make_folder(const std::string& path) {
  if (CreateDirectoryW(wide_path(path).c_str(), nullptr)) return 0;
  return set_errno_from(GetLastError());
}

bool remove_file(const std::string& path) { return DeleteFileW(wide_path(path).c_str()) != 0; }

uint64_t name_randomness(uint64_t count) {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  uint64_t random = static_cast<uint64_t>(now.QuadPart) * 6364136223846793005u +
                    GetCurrentProcessId() * 1000003u + count;
  return random ^ random >> 29;
}

std::string working_folder() {
  const DWORD length = GetCurrentDirectoryW(0, nullptr);
  if (length == 0) return "";
  std::wstring folder(length, L'\0');
  const DWORD written = GetCurrentDirectoryW(length, folder.data());
  if (written == 0 || written >= length) return "";
  folder.resize(written);
  std::string path = narrow(folder);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

FileType type_at(const std::string& path, bool follow) {
  const HANDLE handle = open_path(path, 0, follow);
  if (handle == INVALID_HANDLE_VALUE) return FileType::missing;
  HandleFacts facts;
  const bool known = facts_of(handle, facts);
  CloseHandle(handle);
  if (!known || !facts.disk) return FileType::other;
  if (facts.link) return FileType::link;
  return facts.folder ? FileType::folder : FileType::regular;
}

std::string read_folder(const std::string& path, std::vector<FolderEntry>& entries) {
  const std::wstring listing = wide_path(path.ends_with('/') ? path + "*" : path + "/*");
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileExW(listing.c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? "" : reason_of(error);  // an empty drive's root
  }
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    FileType type = FileType::regular;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
         found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT)) {
      type = FileType::link;
    } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      type = FileType::folder;
    }
    entries.push_back({narrow(name), type});
  } while (FindNextFileW(search, &found));
  const DWORD error = GetLastError();
  FindClose(search);
  return error == ERROR_NO_MORE_FILES ? "" : reason_of(error);
}

namespace {

PathId id_of(HANDLE handle) {
  HandleFacts facts;
  if (!facts_of(handle, facts)) return PathId{};
  return PathId{true, facts.disk && facts.folder, facts.disk && !facts.folder && !facts.link,
                facts.volume, facts.index};
}

}  // namespace

PathId path_id(const std::string& path, bool follow) {
  const HANDLE handle = open_path(path, 0, follow);
  if (handle == INVALID_HANDLE_VALUE) return PathId{};
  const PathId id = id_of(handle);
  CloseHandle(handle);
  return id;
}

PathId standard_input_id() { return id_of(GetStdHandle(STD_INPUT_HANDLE)); }

ReadableFile open_readable(const std::string& path, bool follow) {
  ReadableFile file;
  HANDLE handle = open_path(path, GENERIC_READ, follow);
  if (handle == INVALID_HANDLE_VALUE) {
    file.error = set_errno_from(GetLastError());
    return file;
  }
  HandleFacts facts;
  if (!follow && facts_of(handle, facts) && !facts.link) {
    // Opened as the reparse point itself, which only a link is to be: a file kept in a cloud
    // is opened again as the file.
    CloseHandle(handle);
    handle = open_path(path, GENERIC_READ, true);
    if (handle == INVALID_HANDLE_VALUE) {
      file.error = set_errno_from(GetLastError());
      return file;
    }
  }
  file.handle = reinterpret_cast<intptr_t>(handle);
  if (!facts_of(handle, facts)) {
    file.error = set_errno_from(GetLastError());
  } else {
    file.regular = facts.disk && !facts.folder && !facts.link;
    file.size = facts.size;
  }
  return file;
}

ReadResult read_at(const ReadableFile& file, void* data, std::size_t size, uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (ReadFile(reinterpret_cast<HANDLE>(file.handle), data, want, &got, &at)) {
    return ReadResult{static_cast<long>(got), 0};
  }
  const DWORD error = GetLastError();
  if (error == ERROR_HANDLE_EOF) return ReadResult{0, 0};
  return ReadResult{-1, set_errno_from(error)};
}

void close_readable(ReadableFile& file) {
  if (file.handle != -1) CloseHandle(reinterpret_cast<HANDLE>(file.handle));
  file.handle = -1;
}

// ---- The workers' wake-up ----------------------------------------------------------------

FinishedCounter open_finished_counter() {
  const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return FinishedCounter{event == nullptr ? -1 : reinterpret_cast<intptr_t>(event)};
}

void count_finished(const FinishedCounter& counter) {
  if (counter.handle != -1) SetEvent(reinterpret_cast<HANDLE>(counter.handle));
}

void close_finished_counter(FinishedCounter& counter) {
  if (counter.handle != -1) CloseHandle(reinterpret_cast<HANDLE>(counter.handle));
  counter.handle = -1;
}

int wait_for_workers(const FinishedCounter& counter, const SignalWatch& watch, int timeout_ms) {
  HANDLE waited[2];
  DWORD count = 0;
  if (watch.handle != -1) waited[count++] = reinterpret_cast<HANDLE>(watch.handle);
  if (counter.handle != -1) waited[count++] = reinterpret_cast<HANDLE>(counter.handle);
  if (count == 0) {
    Sleep(static_cast<DWORD>(timeout_ms));
    return 0;
  }
  const DWORD woken = WaitForMultipleObjects(count, waited, FALSE, static_cast<DWORD>(timeout_ms));
  if (watch.handle != -1 && woken == WAIT_OBJECT_0) return take_stop_signal(watch);
  return 0;
}

}  // namespace tool

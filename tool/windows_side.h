// What the Windows side of the tool (system_windows.cpp, files_windows.cpp,
// signals_windows.cpp) shares: paths and names between UTF-8 and the system's UTF-16, and the
// system's errors as the tool's reasons.
#pragma once

#include <windows.h>

#include <string>

namespace tool {

// UTF-16 of UTF-8 text (a byte that is not UTF-8 as U+FFFD).
std::wstring widen(const std::string& text);

// UTF-8 of UTF-16 text (a lone surrogate as U+FFFD).
std::string narrow(const wchar_t* text, std::size_t size);
inline std::string narrow(const std::wstring& text) { return narrow(text.data(), text.size()); }

// The absolute form of a system path (as it is when the system cannot make one).
std::wstring full_path(const std::wstring& path);

// The system's path for one of the tool's: "\" between folders, and a path too long for the
// system's usual limit made absolute under "\\?\", which has none.
std::wstring wide_path(const std::string& path);

// The errno-style number of a system error, for the reasons the tool words itself (EEXIST,
// EISDIR, ...); 0 when it has none.
int errno_of(DWORD error);

// The reason for a system error in words: the C library's for those it shares with Linux
// ("No such file or directory", "Permission denied", ...), else the system's own.
std::string reason_of(DWORD error);

// Sets errno from a system error, for the calls whose callers read errno.
int set_errno_from(DWORD error);

// What a handle to an open file tells of it.
struct HandleFacts {
  bool disk = false;  // a file or a folder on a disk, not a device or a pipe
  bool folder = false;
  bool link = false;  // a symbolic link or a junction (not any other reparse point)
  uint64_t size = 0;
  uint64_t volume = 0;
  uint64_t index = 0;
};
bool facts_of(HANDLE handle, HandleFacts& facts);

// Opens `path` to read it (`access` GENERIC_READ) or only to ask what it is (0), shared with
// every other user; a folder opens too. `follow`: a link is followed to what it leads to.
HANDLE open_path(const std::string& path, DWORD access, bool follow);

// Installed once by prepare_process: Ctrl-C, Ctrl-Break and the closing of the console.
BOOL WINAPI on_console_event(DWORD event);

// The console as it was before the process set it to UTF-8, given back before it ends.
void restore_console();

}  // namespace tool

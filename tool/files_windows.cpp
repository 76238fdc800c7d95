// Inputs and outputs on Windows (see files.h). A new output is written under a short hidden
// name in its folder and then moved onto its own name: ReplaceFileW over a file that exists,
// which keeps that file's attributes and permissions, MoveFileExW where there is none (or a
// link, which is replaced itself). The stopping signals wait while a hidden name exists.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tool/files.h"
#include "tool/files_sides.h"
#include "tool/signals.h"
#include "tool/windows_side.h"

namespace tool {

namespace {

constexpr DWORD kMostBytesAtOnce = 1u << 30;

// Closes a handle when it goes out of scope, unless released.
struct Handle {
  HANDLE handle = INVALID_HANDLE_VALUE;
  explicit Handle(HANDLE value) : handle(value) {}
  ~Handle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool is_open() const { return handle != INVALID_HANDLE_VALUE; }
};

std::string last_reason() { return reason_of(GetLastError()); }

bool write_all(HANDLE handle, const std::vector<uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD wrote = 0;
    const auto want =
        static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, kMostBytesAtOnce));
    if (!WriteFile(handle, bytes.data() + done, want, &wrote, nullptr)) return false;
    done += wrote;
  }
  return true;
}

// Reads from the handle `source` points to; the end of a pipe is the end of its bytes.
long read_handle(void* source, void* data, std::size_t size, std::string& reason) {
  DWORD got = 0;
  const auto want = static_cast<DWORD>(std::min<std::size_t>(size, kMostBytesAtOnce));
  if (ReadFile(*static_cast<HANDLE*>(source), data, want, &got, nullptr)) {
    return static_cast<long>(got);
  }
  const DWORD error = GetLastError();
  if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
  reason = reason_of(error);
  return -1;
}

// An output's folder and its name in it.
struct Place {
  std::string folder;  // ends in "/", or is "" for the working folder (or C: for its drive's)
  std::string name;
};

Place place_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos) return {path.substr(0, slash + 1), path.substr(slash + 1)};
  if (path.size() >= 2 && path[1] == ':') return {path.substr(0, 2), path.substr(2)};
  return {"", path};
}

// What is at an output's name now.
struct Existing {
  bool found = false;
  bool regular = false;
  bool folder = false;
  bool link = false;
  bool device = false;  // a device or a pipe: no file on a disk
  FileId id;
};

std::string look_at(const std::string& path, Existing& existing) {
  existing = {};
  const Handle handle(open_path(path, 0, false));
  if (!handle.is_open()) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return "";
    return reason_of(error);
  }
  HandleFacts facts;
  if (!facts_of(handle.handle, facts)) return last_reason();
  existing.found = true;
  existing.device = !facts.disk;
  existing.link = facts.link;
  existing.folder = facts.disk && facts.folder && !facts.link;
  existing.regular = facts.disk && !facts.folder && !facts.link;
  existing.id = {facts.volume, facts.index};
  return "";
}

// The bytes go under a hidden name, which is then moved onto the output's own name. Signals
// wait meanwhile, so that a run ended by one never leaves the hidden name behind.
std::string put_in_place(const Place& place, const std::vector<uint8_t>& bytes, bool replacing,
                         Temporaries& temporaries) {
  const HeldSignals held;
  std::string hidden_path;
  Handle file(INVALID_HANDLE_VALUE);
  {
    const std::unique_lock<std::mutex> hold(temporaries.lock);
    if (temporaries.ending) return kEnding;
    for (int tries = 0; !file.is_open() && tries < kNameTries; ++tries) {
      hidden_path = place.folder;  // (appended: GCC 12 warns of a + it reads wrongly)
      hidden_path += hidden_name();
      file.handle = CreateFileW(wide_path(hidden_path).c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (!file.is_open() && GetLastError() != ERROR_FILE_EXISTS) return last_reason();
    }
    if (!file.is_open()) return std::strerror(EEXIST);
    temporaries.paths.push_back(hidden_path);
  }
  std::string failure;
  if (!write_all(file.handle, bytes)) failure = last_reason();
  if (!CloseHandle(file.handle) && failure.empty()) failure = last_reason();
  file.handle = INVALID_HANDLE_VALUE;
  const std::unique_lock<std::mutex> hold(temporaries.lock);
  if (temporaries.ending) return kEnding;  // the name is removed by the ending thread
  // Absolute: ReplaceFileW does not take every relative path.
  const std::wstring hidden = full_path(wide_path(hidden_path));
  const std::wstring output = full_path(wide_path(place.folder + place.name));
  if (failure.empty()) {
    // ReplaceFileW hands the old file's attributes, permissions and creation time on to the
    // new one; MoveFileExW puts a new file in place (or replaces a link, not what it leads to).
    bool moved = false;
    if (replacing) {
      moved = ReplaceFileW(output.c_str(), hidden.c_str(), nullptr,
                           REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr,
                           nullptr) != 0;
    }
    if (!moved && (!replacing || GetLastError() == ERROR_UNABLE_TO_MOVE_REPLACEMENT ||
                   GetLastError() == ERROR_FILE_NOT_FOUND)) {
      moved = MoveFileExW(hidden.c_str(), output.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    }
    if (!moved) failure = last_reason();
  }
  if (!failure.empty()) DeleteFileW(hidden.c_str());
  forget(temporaries, hidden_path);
  return failure;
}

// A device named as the output gets the bytes as they come (NUL, say).
std::string write_device(const std::string& path, const std::vector<uint8_t>& bytes) {
  const Handle device(CreateFileW(wide_path(path).c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                  nullptr));
  if (!device.is_open()) return last_reason();
  if (GetFileType(device.handle) == FILE_TYPE_DISK) return kNotRegular;
  return write_all(device.handle, bytes) ? "" : last_reason();
}

}  // namespace

std::string read_input(const std::string& path, InputFile& input) {
  input.bytes.clear();
  input.cut_short = false;
  input.regular = false;
  const bool standard_input = path == "-";
  Handle named(INVALID_HANDLE_VALUE);
  if (!standard_input) {
    named.handle = open_path(path, GENERIC_READ, true);
    if (!named.is_open()) return last_reason();
  }
  const HANDLE handle = standard_input ? GetStdHandle(STD_INPUT_HANDLE) : named.handle;
  HandleFacts facts;
  if (!facts_of(handle, facts)) return last_reason();
  if (!standard_input && facts.folder) return std::strerror(EISDIR);
  if (!standard_input && !facts.disk) return kNotRegular;
  input.regular = facts.disk && !facts.folder;
  input.file_size = input.regular ? facts.size : 0;
  input.device = facts.volume;
  input.inode = facts.index;
  HANDLE source = handle;
  return read_whole(input, read_handle, &source);
}

bool file_id(const std::string& path, FileId& id) {
  HandleFacts facts;
  if (path == "-") {
    if (!facts_of(GetStdHandle(STD_INPUT_HANDLE), facts) || !facts.disk || facts.folder) {
      return false;
    }
  } else {
    const Handle handle(open_path(path, 0, true));
    if (!handle.is_open() || !facts_of(handle.handle, facts)) return false;
  }
  id = {facts.volume, facts.index};
  return true;
}

std::string write_output(const std::string& path, const std::vector<uint8_t>& bytes,
                         const OutputRules& rules, Temporaries& temporaries, const InputFile* own) {
  if (path == "-") {
    std::fflush(stdout);
    return write_all(GetStdHandle(STD_OUTPUT_HANDLE), bytes) ? "" : last_reason();
  }
  const Place place = place_of(path);
  if (place.name.empty()) return std::strerror(EISDIR);
  Existing existing;
  if (std::string reason = look_at(path, existing); !reason.empty()) return reason;
  bool replacing = false;
  if (!existing.found) {
    // A new file.
  } else if (existing.link) {
    // Replaced as a new file, unless it leads to what no output may be.
    const Handle followed(open_path(path, 0, true));
    HandleFacts facts;
    if (followed.is_open() && facts_of(followed.handle, facts) && (!facts.disk || facts.folder)) {
      return kNotRegular;
    }
  } else if (existing.regular) {
    if (own != nullptr && existing.id.device == own->device && existing.id.inode == own->inode) {
      return "the output would replace the input itself";
    }
    if (std::binary_search(rules.inputs.begin(), rules.inputs.end(), existing.id)) {
      return "it is one of this run's inputs, which are never replaced";
    }
    replacing = true;
  } else if (existing.folder) {
    return std::strerror(EISDIR);
  } else if (existing.device && rules.device_allowed) {
    return write_device(path, bytes);
  } else {
    return kNotRegular;
  }
  return put_in_place(place, bytes, replacing, temporaries);
}

}  // namespace tool

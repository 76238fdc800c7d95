// run_as: starts a Windows program with the argument vector given byte for byte, as
// `exec -a NAME` does on Linux, for the tests that run the programs under Wine:
//   run_as.exe PROGRAM xHEX...
// Each word after PROGRAM is "x" and its bytes in hex ("x" alone is an empty word), the first
// the program's own name (its argv[0]); or the one word @FILE, a file with those words one a
// line, which run_as removes once read (its own command line would otherwise be twice as long
// as the program's, which Windows limits to 32767 characters). The bytes are taken in the ANSI code
// page, so the program's C runtime hands exactly these bytes to main(); a word passed through
// Wine's own conversion of the command line would lose the bytes that are not UTF-8. With
// RUN_AS_UTF8=1 in the environment they are taken as UTF-8 instead, for a program that reads the
// wide-character command line; with RUN_AS_UNQUOTED=1 the words go into the command line
// without quotes, as a user types them (so that the program sees their wildcards). The program
// inherits the standard handles; run_as exits with its exit status, and outlives a Ctrl-C,
// which the program receives too.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

bool from_hex(const wchar_t* word, std::string& bytes) {
  if (word[0] != L'x') return false;
  auto digit = [](wchar_t c) -> int {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    return -1;
  };
  for (const wchar_t* p = word + 1; *p != 0; p += 2) {
    const int high = digit(p[0]);
    const int low = high < 0 ? -1 : digit(p[1]);
    if (low < 0) return false;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

bool environment_says(const wchar_t* name) {
  wchar_t value[4];
  return GetEnvironmentVariableW(name, value, 4) == 1 && value[0] == L'1';
}

std::wstring widen(const std::string& bytes, UINT code_page) {
  if (bytes.empty()) return {};
  const int size = static_cast<int>(bytes.size());
  std::wstring wide(MultiByteToWideChar(code_page, 0, bytes.data(), size, nullptr, 0), L'\0');
  MultiByteToWideChar(code_page, 0, bytes.data(), size, wide.data(), static_cast<int>(wide.size()));
  return wide;
}

BOOL WINAPI outlive(DWORD) { return TRUE; }

constexpr int kStartTries = 10;

// One word of a command line as the C runtime splits it again: quoted, with the backslashes
// before a quote doubled.
void append_word(std::wstring& line, const std::wstring& word) {
  if (!line.empty()) line += L' ';
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// The words of an @FILE, one a line.
std::vector<std::wstring> words_in(const wchar_t* path) {
  std::vector<std::wstring> words;
  FILE* file = _wfopen(path, L"rb");
  if (file == nullptr) return words;
  std::wstring word;
  for (int c; (c = std::fgetc(file)) != EOF;) {
    if (c == '\n') {
      words.push_back(word);
      word.clear();
    } else if (c != '\r') {
      word += static_cast<wchar_t>(c);
    }
  }
  if (!word.empty()) words.push_back(word);
  std::fclose(file);
  DeleteFileW(path);
  return words;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fputs("usage: run_as PROGRAM xHEX-ARGV0 [xHEX-WORD...] | @FILE\n", stderr);
    return 125;
  }
  const UINT code_page = environment_says(L"RUN_AS_UTF8") ? CP_UTF8 : CP_ACP;
  const bool unquoted = environment_says(L"RUN_AS_UNQUOTED");
  std::vector<std::wstring> words(argv + 2, argv + argc);
  if (words.size() == 1 && words[0].starts_with(L"@")) words = words_in(words[0].c_str() + 1);
  if (words.empty()) {
    std::fputs("run_as: no words\n", stderr);
    return 125;
  }
  std::wstring line;
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string bytes;
    if (!from_hex(words[i].c_str(), bytes)) {
      std::fputs("run_as: a word is not x and hex digits\n", stderr);
      return 125;
    }
    if (unquoted && i > 0) {
      line += L' ' + widen(bytes, code_page);
    } else {
      append_word(line, widen(bytes, code_page));
    }
  }
  SetConsoleCtrlHandler(outlive, TRUE);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  // Under Wine, with many programs starting at once on a loaded machine, a start now and then
  // fails with an internal error that the next try does not meet; a program that is not there
  // or no program fails at once.
  PROCESS_INFORMATION process{};
  DWORD error = 0;
  for (int tries = 0; tries < kStartTries; ++tries) {
    if (CreateProcessW(argv[1], line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &process)) {
      error = 0;
      break;
    }
    error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
        error == ERROR_BAD_EXE_FORMAT || error == ERROR_ACCESS_DENIED) {
      break;
    }
    Sleep(50u * static_cast<DWORD>(tries + 1));
  }
  if (error != 0) {
    std::fprintf(stderr, "run_as: cannot start the program (error %lu)\n", error);
    return 126;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 126;
  GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}

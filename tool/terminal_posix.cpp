#include "tool/terminal.h"

#include <sys/ioctl.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace tool {

namespace {

constexpr int kDefaultColumns = 80;
constexpr int kMostColumns = 10000;

}  // namespace

int terminal_columns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* columns = std::getenv("COLUMNS"); columns != nullptr) {
    int value = 0;
    const char* end = columns + std::strlen(columns);
    const auto [stop, error] = std::from_chars(columns, end, value);
    if (error == std::errc() && stop == end && value > 0 && value <= kMostColumns) return value;
  }
  return kDefaultColumns;
}

}  // namespace tool

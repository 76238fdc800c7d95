/*
 * Tries three sources of the width in turn until one is usable, so the result is at least 1.
 */
#include "tool/terminal.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace tool {

namespace {

constexpr int kDefaultColumns = 80;
constexpr int kMostColumns = 10000;

}  // namespace

int standard_error_columns() {
  if (const int columns = window_columns(); columns > 0) return columns;
  if (const char* columns = std::getenv("COLUMNS"); columns != nullptr) {
    int value = 0;
    const char* end = columns + std::strlen(columns);
    const auto [stop, error] = std::from_chars(columns, end, value);
    // The whole text must be a number: "120x" stops before end and, like 0 or 10001, gives 80.
    if (error == std::errc() && stop == end && value > 0 && value <= kMostColumns) return value;
  }
  return kDefaultColumns;
}

}  // namespace tool

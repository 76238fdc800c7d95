// The console's width on Windows (see terminal.h).
#include <windows.h>

#include "tool/terminal.h"

namespace tool {

int window_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace tool

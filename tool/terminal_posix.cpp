// The terminal's width on Linux (see terminal.h).
#include <sys/ioctl.h>
#include <unistd.h>

#include "tool/terminal.h"

namespace tool {

int window_columns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0) return size.ws_col;
  return 0;
}

}  // namespace tool

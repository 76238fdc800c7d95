// What the terminal that shows the progress bar is like.
#pragma once

namespace tool {

// The width of the terminal on `fd` in columns, asked each time so that a resize is followed:
// the terminal's own size, else the COLUMNS variable, else 80.
int terminal_columns(int fd);

}  // namespace tool

// What the terminal that shows the progress bar is like.
#pragma once

namespace tool {

// The width of the terminal on standard error in columns, asked each time so that a resize is
// followed: the terminal's own size, else the COLUMNS variable, else 80.
int standard_error_columns();

// The width of the window of the terminal (or console) on standard error, or 0 when the system
// cannot tell: terminal_posix.cpp and terminal_windows.cpp each ask their system.
int window_columns();

}  // namespace tool

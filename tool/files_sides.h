// What the two systems' sides of files.h (files_posix.cpp, files_windows.cpp) share, in
// files.cpp: the read loop, the hidden names of outputs being put in place, and the words
// for an output given up because the run ends.
#pragma once

#include <cstddef>
#include <string>

#include "tool/files.h"

namespace tool {

// How a system's side reads an input for read_whole: up to `size` bytes into `data` from its
// `source`, giving how many (0 at the end) or -1 with `reason` set.
using ReadSome = long (*)(void* source, void* data, std::size_t size, std::string& reason);

// Reads an input whose `regular` and `file_size` are set into its `bytes`, up to
// kMaxInputBytes (`cut_short` set when there was more). Gives "" or the reason.
std::string read_whole(InputFile& input, ReadSome read_some, void* source);

// A short hidden name beside the outputs, the same length for every output so that a name of
// 255 bytes still has one: ".planar-" and six random letters and digits.
std::string hidden_name();

// How many hidden names are tried before a run gives up on an output (one that exists
// already is tried again).
constexpr int kNameTries = 64;

// The reason of an output not put in place because the run is ending.
inline constexpr const char* kEnding = "interrupted";

// A hidden name that is gone again, or that the ending thread is not to remove.
void forget(Temporaries& temporaries, const std::string& path);

}  // namespace tool

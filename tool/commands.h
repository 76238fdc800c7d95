// The three commands of `planar`. Each returns the exit status: 0 when every file was done,
// 1 when any failed. Messages for people go to standard error; standard output carries only
// results (info's lines, or the picture written with -o -).
#pragma once

#include <string>
#include <vector>

#include "lib/decode_planes.h"
#include "planar.h"
#include "tool/files.h"
#include "tool/lint.h"
#include "tool/options.h"

namespace tool {

// What every command needs from the process, read once at its start.
struct Environment {
  int processors = 1;
  bool error_is_terminal = false;  // standard error is a terminal: progress may be shown
};

int run_convert(const Options& options, const Environment& environment);
int run_info(const Options& options);
int run_thumbnail(const Options& options);

// Reads and decodes one input: the bytes into `input`, the picture, its format and what the
// bytes tell about it. Gives "" or the reason the file cannot be had (the system's reason, or
// the decoder's message).
std::string load_file(const std::string& path, planar_format from, InputFile& input,
                      planar_picture& picture, planar_format& format, FileFacts& facts);
// The same into the four planes of a picture record (`planes.picture`), as the programs'
// writers and the PNG row packing read them.
std::string load_file(const std::string& path, planar_format from, InputFile& input,
                      planar_core::PlaneStore& planes, planar_format& format, FileFacts& facts);

// The second half of load_file, for an input already read.
std::string decode_input(const std::string& path, planar_format from, const InputFile& input,
                         planar_picture& picture, planar_format& format, FileFacts& facts);
std::string decode_input(const std::string& path, planar_format from, const InputFile& input,
                         planar_core::PlaneStore& planes, planar_format& format, FileFacts& facts);

// True when the input starts with the PNG signature.
bool is_png(const InputFile& input);

// "PNG", "BMP", "DJP" or "PMT" when a file's first bytes are those of one of the outputs
// `planar` writes from the four formats, else nullptr.
const char* finished_kind(const uint8_t* data, std::size_t size);

// The name of an input in messages: standard input is named so.
std::string shown_name(const std::string& path);

// The path beside `input` with its extension (if any) replaced by `extension`.
std::string replace_extension(const std::string& input, const char* extension);

// The length of the UTF-8 sequence that starts `bytes` (an ASCII byte is one), or 0 when it
// is not one: a stray continuation byte, an overlong or surrogate form, a cut sequence.
std::size_t utf8_sequence(const unsigned char* bytes, std::size_t size);

// A JSON string literal of `text`: quotes, backslashes and control characters escaped, bytes
// that are not UTF-8 replaced by U+FFFD.
std::string json_string(const std::string& text);

// True when `text` is UTF-8 throughout.
bool is_utf8(const std::string& text);

// `bytes` in base64 (RFC 4648, with padding).
std::string base64(const std::string& bytes);

}  // namespace tool

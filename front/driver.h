// The entry shared by the four programs: command line, progress line, decoding, writing and
// the message and exit status that end the run. A program supplies only its usage text, its
// decoder and the size of its output buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "front/picture.h"
#include "front/sink.h"

// The decoder entry: fills a freshly allocated picture from the file at `path`. Returns 0, or
// a negative value for a failure the driver reports as "Cannot decode file %s."; fatal
// failures travel as DecodeError.
using LoadPicture = int16_t (*)(Picture& picture, const char* path);

struct Program {
  const char* usage;  // the usage lines, each ending in a line break
  LoadPicture load_picture;
  std::size_t output_buffer_size = kSinkBufferBytes;
  BlockSource obtain_plane = obtain_zeroed_block;
  void* (*obtain_output_buffer)(std::size_t) = std::malloc;
};

// Runs one conversion as the command line asks; all output goes to standard output. Returns
// the exit status: 0 after a successful conversion, 1 on every failure.
int run_program(const Program& program, int argc, char** argv);

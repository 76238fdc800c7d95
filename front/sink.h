// The output sink: the one output file of a run, a fully buffered byte stream, and a sticky
// error flag that every write refreshes from the stream's error indicator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

constexpr std::size_t kSinkBufferBytes = 8192;

// Creates `path` for binary writing: the sink's usual way to open its stream.
std::FILE* sink_create_file(void* context, const char* path);

struct Sink {
  std::size_t buffer_size = kSinkBufferBytes;
  void* (*obtain_buffer)(std::size_t bytes) = std::malloc;  // tests swap in a failing one
  // How the stream is opened, given `open_context` and the path; null when it cannot be. A
  // caller that wants the file's bytes in memory swaps in one that opens a memory stream.
  std::FILE* (*open_stream)(void* context, const char* path) = sink_create_file;
  void* open_context = nullptr;

  std::FILE* stream = nullptr;
  char* buffer = nullptr;
  int16_t sink_error = 0;
  bool no_buffer = false;  // sink_open could not get its stream buffer; no file was created
};

// Creates `path` for binary writing with a stream buffer of sink.buffer_size bytes. The buffer
// is obtained before the file is created, so running out of memory leaves no file behind
// (sink_error set, no_buffer set). A file that cannot be created sets sink_error.
void sink_open(Sink& sink, const char* path);
void sink_write_bytes(Sink& sink, const void* data, std::size_t n);
void sink_write8(Sink& sink, unsigned value);
void sink_write16(Sink& sink, unsigned value);  // low byte first
void sink_write32(Sink& sink, uint32_t value);  // lowest byte first
// Writes out what the buffer holds and closes the file. Returns nonzero when that last
// write-out or the close failed; sink_error is not refreshed.
int sink_close(Sink& sink);

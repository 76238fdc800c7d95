/*
 * Sends one output file's bytes through a stdio stream whose buffer the sink obtains and frees
 * itself. sink_open must succeed before any write, because the writes use the stream unchecked.
 * Writes return nothing; callers look at `sink_error` between them, and sink_close reports the
 * final flush.
 */
#include "front/sink.h"

namespace {

// The stream's error indicator stays set, so a later good write does not hide an earlier failure.
void refresh_error(Sink& sink) {
  sink.sink_error = static_cast<int16_t>(std::ferror(sink.stream) != 0);
}

}  // namespace

std::FILE* sink_create_file(void*, const char* path) { return std::fopen(path, "wb"); }

void sink_open(Sink& sink, const char* path) {
  sink.sink_error = 0;
  sink.no_buffer = false;
  sink.buffer = static_cast<char*>(sink.obtain_buffer(sink.buffer_size));
  if (sink.buffer == nullptr) {
    sink.no_buffer = true;
    sink.sink_error = 1;
    return;
  }
  sink.stream = sink.open_stream(sink.open_context, path);
  if (sink.stream == nullptr) {
    std::free(sink.buffer);
    sink.buffer = nullptr;
    sink.sink_error = 1;
    return;
  }
  // Must precede any other operation on the stream.
  std::setvbuf(sink.stream, sink.buffer, _IOFBF, sink.buffer_size);
  refresh_error(sink);
}

void sink_write_bytes(Sink& sink, const void* data, std::size_t n) {
  std::fwrite(data, 1, n, sink.stream);
  refresh_error(sink);
}

void sink_write8(Sink& sink, unsigned value) {
  std::putc(static_cast<int>(value & 0xFFu), sink.stream);
  refresh_error(sink);
}

void sink_write16(Sink& sink, unsigned value) {
  // For example, 640 (0x0280) is written as 80 02.
  const unsigned char bytes[2] = {static_cast<unsigned char>(value),
                                  static_cast<unsigned char>(value >> 8)};
  sink_write_bytes(sink, bytes, sizeof bytes);
}

void sink_write32(Sink& sink, uint32_t value) {
  const unsigned char bytes[4] = {
      static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
      static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  sink_write_bytes(sink, bytes, sizeof bytes);
}

int sink_close(Sink& sink) {
  int failed = 0;
  if (sink.stream != nullptr) {
    // fclose still flushes from the buffer, so the buffer is freed only afterwards.
    failed = std::fclose(sink.stream) != 0;
    sink.stream = nullptr;
  }
  std::free(sink.buffer);
  sink.buffer = nullptr;
  return failed;
}

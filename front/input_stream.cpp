#include "front/input_stream.h"

bool input_open(InputStream& stream, const char* path) {
  input_close(stream);
  stream.file = std::fopen(path, "rb");
  return stream.file != nullptr;
}

void input_open_memory(InputStream& stream, const unsigned char* data, std::size_t size) {
  input_close(stream);
  stream.next = data;
  stream.end = data + size;
  stream.ended = true;
}

bool input_set_buffer(InputStream& stream, std::size_t bytes, void* (*obtain)(std::size_t)) {
  auto* buffer = static_cast<unsigned char*>(obtain(bytes));
  if (buffer == nullptr) return false;
  // The file gets no buffer of its own: every read fills this one.
  if (std::setvbuf(stream.file, nullptr, _IONBF, 0) != 0) {
    std::free(buffer);
    return false;
  }
  std::free(stream.buffer);
  stream.buffer = buffer;
  stream.capacity = bytes;
  stream.next = stream.end = buffer;
  stream.ended = stream.failed = false;
  return true;
}

// A read comes up short only at the end of the file or on an error (the stream's read goes on
// through short reads, as a pipe gives them, until it has the count or the file says no more);
// either way nothing more is asked of the file, however often a reader comes back for bytes.
bool input_fill(InputStream& stream) {
  if (stream.file == nullptr || stream.buffer == nullptr || stream.ended) return false;
  const std::size_t got = std::fread(stream.buffer, 1, stream.capacity, stream.file);
  stream.next = stream.buffer;
  stream.end = stream.buffer + got;
  stream.ended = got < stream.capacity;
  stream.failed = stream.ended && std::ferror(stream.file) != 0;
  return got > 0;
}

void input_close(InputStream& stream) {
  if (stream.file != nullptr) std::fclose(stream.file);
  stream.file = nullptr;
  std::free(stream.buffer);
  stream.buffer = nullptr;
  stream.capacity = 0;
  stream.next = stream.end = nullptr;
  stream.ended = stream.failed = false;
}

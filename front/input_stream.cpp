#include "front/input_stream.h"

bool input_open(InputStream& stream, const char* path) {
  input_close(stream);
  stream.file = std::fopen(path, "rb");
  return stream.file != nullptr;
}

bool input_set_buffer(InputStream& stream, std::size_t bytes, void* (*obtain)(std::size_t)) {
  char* buffer = static_cast<char*>(obtain(bytes));
  if (buffer == nullptr) return false;
  if (std::setvbuf(stream.file, buffer, _IOFBF, bytes) != 0) {
    std::free(buffer);
    return false;
  }
  std::free(stream.buffer);
  stream.buffer = buffer;
  return true;
}

void input_close(InputStream& stream) {
  if (stream.file != nullptr) std::fclose(stream.file);
  stream.file = nullptr;
  std::free(stream.buffer);
  stream.buffer = nullptr;
}

// A read-only byte stream over a standard library file, with a buffer of a size the caller
// chooses. The stream keeps the buffer itself and fills it a whole buffer at a time, so a byte
// costs a pointer step and readers that take several bytes at once can look at the bytes
// already in the buffer. The file itself is unbuffered: its reads go straight into the buffer.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>

struct InputStream;
void input_close(InputStream& stream);

struct InputStream {
  std::FILE* file = nullptr;
  unsigned char* buffer = nullptr;
  std::size_t capacity = 0;
  const unsigned char* next = nullptr;  // the next unread byte of the buffer
  const unsigned char* end = nullptr;   // one past the last byte the buffer holds
  bool ended = false;                   // a fill came up short: the file has no more
  bool failed = false;                  // ... because the file reported a read error

  InputStream() = default;
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;
  ~InputStream() { input_close(*this); }
};

// Opens `path` for binary reading; false when it cannot be opened.
bool input_open(InputStream& stream, const char* path);
// Reads the `size` bytes at `data` as a whole file: they are the stream's buffer as they
// stand (the stream does not own them), and the end of them is the end of the file.
void input_open_memory(InputStream& stream, const unsigned char* data, std::size_t size);
// Gives the open stream a buffer of `bytes`; false when the memory is not there. Call it
// before the first byte is read.
bool input_set_buffer(InputStream& stream, std::size_t bytes,
                      void* (*obtain)(std::size_t) = std::malloc);
// Refills the empty buffer from the file; false at the end of the file or on a read error.
// Either way `ended` is set; `failed` tells the error from the end.
bool input_fill(InputStream& stream);

// The next byte (0 to 255), or EOF at the end of the file or on a read error (`failed`).
inline int input_byte(InputStream& stream) {
  if (stream.next == stream.end && !input_fill(stream)) return EOF;
  return *stream.next++;
}

// How many bytes wait in the buffer, to be taken straight from `next` and passed over with
// input_skip.
inline std::size_t input_buffered(const InputStream& stream) {
  return static_cast<std::size_t>(stream.end - stream.next);
}
inline void input_skip(InputStream& stream, std::size_t bytes) { stream.next += bytes; }

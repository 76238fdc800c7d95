// A read-only byte stream over the standard library's buffered files, with a stream buffer
// of a size the caller chooses. The buffer belongs to the stream and outlives the file.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>

struct InputStream;
void input_close(InputStream& stream);

struct InputStream {
  std::FILE* file = nullptr;
  char* buffer = nullptr;

  InputStream() = default;
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;
  ~InputStream() { input_close(*this); }
};

// Opens `path` for binary reading; false when it cannot be opened.
bool input_open(InputStream& stream, const char* path);
// Gives the open stream a fully buffered buffer of `bytes`; false when the memory is not there.
bool input_set_buffer(InputStream& stream, std::size_t bytes,
                      void* (*obtain)(std::size_t) = std::malloc);
// The next byte (0 to 255), or EOF at the end of the file or on a read error.
// One thread reads each stream, so the stream's lock is not taken.
inline int input_byte(InputStream& stream) { return getc_unlocked(stream.file); }

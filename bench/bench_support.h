// Inputs for the decoder benchmarks: an encoded picture kept in a temporary file, which the
// page cache serves from memory after the first read.
#pragma once

#include <string>

#include "tests/support/files.h"

class BenchInput {
 public:
  explicit BenchInput(const Bytes& file);
  const char* path() const { return path_.c_str(); }

 private:
  TempDir dir_;
  std::string path_;
};

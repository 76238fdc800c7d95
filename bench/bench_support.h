// Inputs for the decoder benchmarks: an encoded picture kept in a temporary file, which the
// page cache serves from memory after the first read; and the registration of one decoder's
// benchmarks over the pictures of the benchmark set that its program reads.
#pragma once

#include <cstdint>
#include <string>

#include "bench/bench_set.h"
#include "tests/support/files.h"

class BenchInput {
 public:
  explicit BenchInput(const Bytes& file);
  const char* path() const { return path_.c_str(); }

 private:
  TempDir dir_;
  std::string path_;
};

// Registers `<name>/<picture>` for every picture of the set that `program` reads: one whole
// decode per iteration, into a fresh picture. Before timing, each checks that the decoder
// gives the pixels the encoder meant. Returns true, so that a file can register at start-up.
bool register_decoder_benchmarks(const std::string& name, const std::string& program,
                                 LoadPicture load);

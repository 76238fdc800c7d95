#include "bench/bench_support.h"

BenchInput::BenchInput(const Bytes& file) : path_(dir_ / "input") { write_file(path_, file); }

// The MAKI decoder on every MAKI picture of the benchmark set (bench/bench_set.cpp).
#include "bench/bench_support.h"
#include "maki/maki.h"

namespace {

const bool registered = register_decoder_benchmarks("MakiDecode", "tesmar", maki::load_picture);

}  // namespace

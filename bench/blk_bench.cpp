// The BLK decoder on every BLK picture of the benchmark set (bench/bench_set.cpp).
#include "bench/bench_support.h"
#include "blk/blk.h"

namespace {

const bool registered = register_decoder_benchmarks("BlkDecode", "murket", blk::load_picture);

}  // namespace

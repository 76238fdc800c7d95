// The VHP decoder on every VHP picture of the benchmark set (bench/bench_set.cpp).
#include "bench/bench_support.h"
#include "vhp/vhp.h"

namespace {

const bool registered = register_decoder_benchmarks("VhpDecode", "rondix", vhp::load_picture);

}  // namespace

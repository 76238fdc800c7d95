// The KTY decoder on every KTY picture of the benchmark set (bench/bench_set.cpp).
#include "bench/bench_support.h"
#include "kty/kty.h"

namespace {

const bool registered = register_decoder_benchmarks("KtyDecode", "gavrel", kty::load_picture);

}  // namespace

#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include "kty/kty.h"
#include "tests/support/kty_encoder.h"
#include "tests/support/pictures.h"

namespace {

// 200 and 400 rows (KTY pictures have 8 colours); flat test card or noise.
void BM_KtyDecode(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const IndexedPicture picture = state.range(1) ? random_picture(5, rows, 8) : test_card(rows, 8);
  const BenchInput input(encode_kty(picture));
  for (auto _ : state) {
    PictureBox box;
    benchmark::DoNotOptimize(kty::load_picture(box.picture, input.path()));
  }
}
BENCHMARK(BM_KtyDecode)
    ->ArgNames({"rows", "noisy"})
    ->Args({200, 0})
    ->Args({400, 0})
    ->Args({200, 1})
    ->Args({400, 1});

}  // namespace

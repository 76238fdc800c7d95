#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include "maki/maki.h"
#include "tests/support/maki_encoder.h"
#include "tests/support/pictures.h"

namespace {

// Flat: the test card, whose rows mostly repeat; noisy: every byte stored.
void BM_MakiDecode(benchmark::State& state) {
  const char variant = state.range(0) ? 'B' : 'A';
  const IndexedPicture picture = state.range(1) ? random_picture(4) : test_card(400, 16);
  const BenchInput input(maki_file(maki_encode(picture, variant)));
  for (auto _ : state) {
    PictureBox box;
    benchmark::DoNotOptimize(maki::load_picture(box.picture, input.path()));
  }
}
BENCHMARK(BM_MakiDecode)->ArgNames({"B", "noisy"})->Args({0, 0})->Args({1, 0})->Args({0, 1});

}  // namespace

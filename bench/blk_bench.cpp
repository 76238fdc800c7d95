#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include "blk/blk.h"
#include "tests/support/blk_encoder.h"
#include "tests/support/pictures.h"

namespace {

void BM_BlkDecode(benchmark::State& state) {
  const BenchInput input(encode_blk(random_picture(3)));
  for (auto _ : state) {
    PictureBox box;
    benchmark::DoNotOptimize(blk::load_picture(box.picture, input.path()));
  }
}
BENCHMARK(BM_BlkDecode);

}  // namespace

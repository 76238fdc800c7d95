#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include "tests/support/pictures.h"
#include "tests/support/vhp_encoder.h"
#include "vhp/vhp.h"

namespace {

using vhp_test::kFourPlanes;
using vhp_test::kFullHeight;
using vhp_test::kOwnPalette;

// rows 400 or 200, colours 16 or 8, the flat test card or noise.
void BM_VhpDecode(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const int colours = static_cast<int>(state.range(1));
  vhp_test::VhpOptions options;
  options.header = static_cast<uint8_t>((rows == 400 ? kFullHeight : 0) |
                                        (colours == 16 ? kFourPlanes : 0) | kOwnPalette);
  const IndexedPicture picture =
      state.range(2) ? random_picture(6, rows, colours) : test_card(rows, colours);
  const BenchInput input(vhp_test::encode_vhp(picture, options).file);
  for (auto _ : state) {
    PictureBox box;
    benchmark::DoNotOptimize(vhp::load_picture(box.picture, input.path()));
  }
}
BENCHMARK(BM_VhpDecode)
    ->ArgNames({"rows", "colours", "noisy"})
    ->Args({400, 16, 0})
    ->Args({200, 16, 0})
    ->Args({400, 8, 0})
    ->Args({200, 8, 0})
    ->Args({400, 16, 1});

}  // namespace

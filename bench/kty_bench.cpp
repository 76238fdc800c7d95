// The KTY decoder on every KTY picture of the benchmark set (bench/bench_set.cpp), and on
// hostile files built to make it work hardest per byte.
#include <benchmark/benchmark.h>

#include <random>

#include "bench/bench_support.h"
#include "kty/kty.h"
#include "tests/support/kty_encoder.h"

namespace {

const bool registered = register_decoder_benchmarks("KtyDecode", "gavrel", kty::load_picture);

}  // namespace

namespace {

// Damaged files of 1 MB built to make the decoder work hardest per byte: records that cover
// the whole grid, in one group or one group each, records that overlap almost everything
// painted before them, single cells, runs, and zero bytes (a rectangle list that never ends).
// None may take more than 50 ms.
enum Hostile { kWholeGrid, kWholeGridGroups, kCornerRects, kPoints, kRowRuns, kColumnRuns, kZeros };

Bytes hostile_kty(Hostile kind) {
  constexpr std::size_t kBytes = 1000000;
  std::mt19937 random(7);
  auto below = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  KtyFile file;
  if (kind == kZeros) return Bytes(kBytes, 0);
  if (kind != kWholeGridGroups) file.group(2, Bytes(6, 0x5A));
  if (kind == kPoints) file.end();
  while (file.bytes.size() < kBytes) {
    switch (kind) {
      case kWholeGrid:
        file.rectangle(0, 159, 99);
        break;
      case kWholeGridGroups:
        file.group(0, Bytes(3, 0x3C)).rectangle(0, 159, 99).end().end();
        file.group(2, Bytes(6, 0xA5)).rectangle(0, 159, 99).end().end();
        break;
      case kCornerRects:
        file.rectangle(kty_position(1 + below(159), 1 + below(99)), 159, 99);
        break;
      case kPoints:
        file.point(static_cast<uint8_t>(below(160)), static_cast<uint8_t>(below(100)));
        break;
      case kRowRuns:
        file.row_run(kty_position(0, below(100)), 159);
        break;
      case kColumnRuns:
        file.column_run(kty_position(below(160), below(100)), 99);
        break;
      case kZeros:
        break;
    }
  }
  return file.bytes;
}

void BM_KtyHostile(benchmark::State& state) {
  const BenchInput input(hostile_kty(static_cast<Hostile>(state.range(0))));
  for (auto _ : state) {
    PictureBox box;
    benchmark::DoNotOptimize(kty::load_picture(box.picture, input.path()));
  }
}
BENCHMARK(BM_KtyHostile)
    ->ArgName("kind")
    ->DenseRange(kWholeGrid, kZeros)
    ->Unit(benchmark::kMillisecond);

// An endless input (zero bytes) read up to the decoder's bound, where it is refused.
void BM_KtyEndlessInput(benchmark::State& state) {
  const BenchInput input(Bytes(kty::kMaxInputBytes + 1, 0));
  for (auto _ : state) {
    PictureBox box;
    benchmark::DoNotOptimize(kty::load_picture(box.picture, input.path()));
  }
}
BENCHMARK(BM_KtyEndlessInput)->Unit(benchmark::kMillisecond);

}  // namespace

/*
 * Times turning plane rows into one index per pixel, and writing a whole picture through each of
 * three writers. Both work on a random picture stored into a PictureBox before the loop, so making
 * it is not timed.
 */
#include <benchmark/benchmark.h>

#include <array>

#include "front/writers.h"
#include "tests/support/pictures.h"

namespace {

void BM_PlaneRowToIndices(benchmark::State& state) {
  PictureBox box;
  store_into(random_picture(1), box.picture);
  std::array<uint8_t, 640> row{};
  for (auto _ : state) {
    for (int16_t y = 0; y < 400; ++y) {
      plane_row_to_indices(box.picture, 0, y, 640, row.data());
      benchmark::DoNotOptimize(row.data());
    }
  }
  // One byte per pixel: 640 * 400 = 256000 bytes an iteration.
  state.SetBytesProcessed(state.iterations() * 640 * 400);
}
BENCHMARK(BM_PlaneRowToIndices);

using Writer = int16_t (*)(Sink&, const Picture&, const char*, int);

// One whole file per iteration into /dev/null: the writer's own cost plus the stream.
template <Writer writer>
void BM_Writer(benchmark::State& state) {
  PictureBox box;
  store_into(random_picture(2, static_cast<int>(state.range(0))), box.picture);
  // A 200-row picture gets an aspect of 1 to 2, and the registrations below pair it with a
  // doubling argument of 1.
  if (state.range(0) == 200) box.picture.aspect_x = 1, box.picture.aspect_y = 2;
  const int doubling = static_cast<int>(state.range(1));
  for (auto _ : state) {
    Sink sink;
    if (writer(sink, box.picture, "/dev/null", doubling) != kWritten) state.SkipWithError("write");
  }
}
BENCHMARK(BM_Writer<write_djp>)->ArgNames({"rows", "a"})->Args({400, 0})->Args({200, 1});
BENCHMARK(BM_Writer<write_bmp>)->ArgNames({"rows", "a"})->Args({400, 0})->Args({200, 1});
BENCHMARK(BM_Writer<write_pmt>)->ArgNames({"rows", "a"})->Args({400, 0})->Args({200, 1});

}  // namespace

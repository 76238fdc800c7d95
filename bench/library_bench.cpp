// Each decoder's memory entry against its file entry on the same picture (the bundled
// example, served by the page cache), and the whole C call, which adds the expansion into one
// index per pixel.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "blk/blk.h"
#include "kty/kty.h"
#include "maki/maki.h"
#include "planar.h"
#include "tests/support/decoder_entries.h"
#include "tests/support/files.h"
#include "tests/support/pictures.h"
#include "vhp/vhp.h"

namespace {

using Entries = DecoderEntries;
constexpr const auto& kEntries = kDecoderEntries;

Bytes example(const Entries& entries) {
  return read_file(std::string(SOURCE_DIR) + "/examples/testcard." + entries.extension);
}

void BM_FileEntry(benchmark::State& state) {
  const Entries& entries = kEntries[state.range(0)];
  const BenchInput input(example(entries));
  for (auto _ : state) {
    PictureBox box;
    benchmark::DoNotOptimize(entries.load(box.picture, input.path()));
  }
  state.SetLabel(entries.extension);
}

void BM_MemoryEntry(benchmark::State& state) {
  const Entries& entries = kEntries[state.range(0)];
  const Bytes bytes = example(entries);
  for (auto _ : state) {
    PictureBox box;
    benchmark::DoNotOptimize(entries.decode(box.picture, bytes.data(), bytes.size()));
  }
  state.SetLabel(entries.extension);
}

void BM_PlanarDecode(benchmark::State& state) {
  const Entries& entries = kEntries[state.range(0)];
  const Bytes bytes = example(entries);
  const auto picture = std::make_unique<planar_picture>();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        planar_decode(entries.format, bytes.data(), bytes.size(), picture.get()));
  state.SetLabel(entries.extension);
}

BENCHMARK(BM_FileEntry)->DenseRange(0, 3);
BENCHMARK(BM_MemoryEntry)->DenseRange(0, 3);
BENCHMARK(BM_PlanarDecode)->DenseRange(0, 3);

}  // namespace

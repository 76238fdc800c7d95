/*
 * Turns pictures of the benchmark set into benchmarks registered at run time. The set is made on
 * the first registration and shared by later ones; each matching picture gets its own input file,
 * checked before the timed loop decodes it.
 */
#include "bench/bench_support.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/bench_set.h"
#include "tests/support/pictures.h"

BenchInput::BenchInput(const Bytes& file) : path_(dir_ / "input") { write_file(path_, file); }

namespace {

// Made once for all decoders: the set takes about a second to encode.
const std::vector<BenchPicture>& shared_set() {
  static const std::vector<BenchPicture> set = bench_set();
  return set;
}

}  // namespace

bool register_decoder_benchmarks(const std::string& name, const std::string& program,
                                 LoadPicture load) {
  for (const BenchPicture& picture : shared_set()) {
    if (picture.program != program) continue;
    // The registered function runs after this loop has ended, so it shares ownership of the input;
    // `picture` can stay a reference because the set is static.
    auto input = std::make_shared<BenchInput>(picture.file);
    benchmark::RegisterBenchmark(
        (name + "/" + picture.name).c_str(), [input, load, &picture](benchmark::State& state) {
          if (!decodes_as_expected(picture, input->path(), load)) {
            state.SkipWithError("the decoder does not give the encoded picture");
            return;
          }
          for (auto _ : state) {
            PictureBox box;
            benchmark::DoNotOptimize(load(box.picture, input->path()));
          }
        });
  }
  return true;
}

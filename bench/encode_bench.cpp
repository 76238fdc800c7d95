// Each encoder against its decoder on the same picture: encoding a 640 x 400 picture should
// cost no more than ten decodings of it. Pictures: the test card, dithered areas, one colour,
// and noise.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_support.h"
#include "blk/blk.h"
#include "blk/blk_encode.h"
#include "kty/kty.h"
#include "kty/kty_encode.h"
#include "maki/maki.h"
#include "maki/maki_encode.h"
#include "tests/support/kty_encoder.h"
#include "tests/support/pictures.h"
#include "vhp/vhp.h"
#include "vhp/vhp_encode.h"

namespace {

// The values index the decoder table in BM_DecodeEncoded and bound the loop in
// formats_and_pictures, so the order must match that table and kBlk must stay last.
enum Format { kVhp, kMaki, kKty, kBlk };

// `kind` runs from 0 to 3: test card, dithered, one colour, noise. Both benchmarks build their
// input here, so equal arguments give the encoder and the decoder the same picture.
IndexedPicture bench_picture(int format, int kind) {
  const int colours = format == kKty ? 8 : 16;
  IndexedPicture picture = kind == 0   ? test_card(400, colours)
                           : kind == 1 ? dithered_picture(2, 400, colours)
                           : kind == 2 ? flat_picture(5)
                                       : random_picture(6, 400, colours);
  if (format == kKty) picture.palette = kty_palette();
  // Clears the low four bits of each palette byte, so 0xFF becomes 0xF0. This comes after the KTY
  // palette is set, so that one is masked too.
  for (auto& entry : picture.palette)
    for (auto& byte : entry) byte &= 0xF0;
  return picture;
}

std::string encode(int format, const IndexedPicture& picture, Bytes& out) {
  const SourcePicture source{picture.width, picture.height, picture.pixels.data(), picture.palette};
  switch (format) {
    case kVhp:
      return vhp::encode(source, out);
    case kMaki:
      return maki::encode(source, out);
    case kKty:
      return kty::encode(source, out);
    default:
      return blk::encode(source, out);
  }
}

void BM_Encode(benchmark::State& state) {
  const int format = static_cast<int>(state.range(0));
  const IndexedPicture picture = bench_picture(format, static_cast<int>(state.range(1)));
  Bytes out;
  for (auto _ : state) {
    // An empty string means success; any text is an error, and the run is marked as failed.
    if (!encode(format, picture, out).empty()) state.SkipWithError("does not fit");
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}

void BM_DecodeEncoded(benchmark::State& state) {
  const int format = static_cast<int>(state.range(0));
  const IndexedPicture picture = bench_picture(format, static_cast<int>(state.range(1)));
  Bytes file;
  encode(format, picture, file);
  // Encoding and writing the file happen before the loop, so only the decoding is timed.
  const BenchInput input(file);
  int16_t (*const load[])(Picture&, const char*) = {vhp::load_picture, maki::load_picture,
                                                    kty::load_picture, blk::load_picture};
  for (auto _ : state) {
    PictureBox box;
    benchmark::DoNotOptimize(load[format](box.picture, input.path()));
  }
}

void formats_and_pictures(benchmark::internal::Benchmark* b) {
  b->ArgNames({"format", "picture"});
  // Sixteen runs per benchmark: {2, 1}, for example, is KTY with the dithered picture.
  for (int format = kVhp; format <= kBlk; ++format)
    for (int kind = 0; kind < 4; ++kind) b->Args({format, kind});
}
BENCHMARK(BM_Encode)->Apply(formats_and_pictures);
BENCHMARK(BM_DecodeEncoded)->Apply(formats_and_pictures);

}  // namespace

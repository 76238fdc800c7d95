// PNG writing: the 4-bit indexed writer on the test card and on a random picture, by
// libdeflate level and row filter, and zlib's compress2 at level 6 on the same rows for
// comparison; the RGB writer by filter. The "bytes" counter is the size of the output.
#include <benchmark/benchmark.h>

#ifdef HAVE_ZLIB
#include <zlib.h>
#endif

#include <vector>

#include "png/png_read.h"
#include "png/png_write.h"
#include "tests/support/pictures.h"

namespace {

enum PictureKind { kCard = 0, kCard200 = 1, kRandom = 2 };

IndexedPicture picture_of(int64_t kind) {
  switch (kind) {
    case kCard200:
      return test_card(200);
    case kRandom:
      return random_picture(5);
    default:
      return test_card(400);
  }
}

// Arguments: picture, libdeflate level, filter.
void BM_PngEncodeIndexed(benchmark::State& state) {
  const IndexedPicture p = picture_of(state.range(0));
  const int level = static_cast<int>(state.range(1));
  const auto filter = static_cast<png::RowFilter>(state.range(2));
  const png::IndexedImage image{p.width, p.height, p.pixels.data(), p.palette};
  std::vector<uint8_t> out;
  for (auto _ : state) {
    out.clear();
    if (!png::encode_indexed_filtered(image, out, level, filter)) state.SkipWithError("encode");
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
void IndexedArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"picture", "level", "filter"});
  for (int picture : {kCard, kRandom}) {
    for (int level : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12}) b->Args({picture, level, 0});
    for (int filter = 1; filter <= 4; ++filter) b->Args({picture, 6, filter});
  }
  b->Args({kCard200, 6, 0});
}
BENCHMARK(BM_PngEncodeIndexed)->Apply(IndexedArgs);

// The default entry, as a program calls it.
void BM_PngEncodeIndexedDefault(benchmark::State& state) {
  const IndexedPicture p = picture_of(state.range(0));
  const png::IndexedImage image{p.width, p.height, p.pixels.data(), p.palette};
  std::vector<uint8_t> out;
  for (auto _ : state) {
    out.clear();
    if (!png::encode_indexed(image, out)) state.SkipWithError("encode");
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_PngEncodeIndexedDefault)->ArgName("picture")->Arg(kCard)->Arg(kRandom);

#ifdef HAVE_ZLIB
// The rows as the indexed writer hands them to libdeflate (filter byte 0, two pixels a
// byte), compressed by zlib at level 6; "bytes" adds the 57 bytes of signature, IHDR, PLTE,
// IDAT framing and IEND, to compare with the whole file above.
void BM_PngZlibCompress2(benchmark::State& state) {
  const IndexedPicture p = picture_of(state.range(0));
  std::vector<uint8_t> rows;
  for (int y = 0; y < p.height; ++y) {
    rows.push_back(0);
    for (int x = 0; x < p.width; x += 2)
      rows.push_back(static_cast<uint8_t>(p.at(x, y) << 4 | p.at(x + 1, y)));
  }
  std::vector<uint8_t> out(compressBound(rows.size()));
  uLongf length = 0;
  for (auto _ : state) {
    length = out.size();
    if (compress2(out.data(), &length, rows.data(), rows.size(), 6) != Z_OK)
      state.SkipWithError("compress2");
    benchmark::DoNotOptimize(out.data());
  }
  constexpr std::size_t kFileOverhead = 8 + 25 + 60 + 12 + 12;
  state.counters["bytes"] = static_cast<double>(length + kFileOverhead);
}
BENCHMARK(BM_PngZlibCompress2)->ArgName("picture")->Arg(kCard)->Arg(kRandom);
#endif

// RGB pictures: the test card in colour, and a thumbnail-like picture (the card's 4 x 4 blocks
// averaged to 160 x 100), by filter at level 6.
void BM_PngEncodeRgb(benchmark::State& state) {
  const IndexedPicture card = test_card(400);
  const bool thumbnail = state.range(0) == 1;
  const int width = thumbnail ? 160 : 640, height = thumbnail ? 100 : 400;
  std::vector<uint8_t> rgb;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int k = 0; k < 3; ++k) {
        if (!thumbnail) {
          rgb.push_back(card.palette[card.at(x, y)][k]);
          continue;
        }
        int sum = 0;
        for (int dy = 0; dy < 4; ++dy)
          for (int dx = 0; dx < 4; ++dx) sum += card.palette[card.at(4 * x + dx, 4 * y + dy)][k];
        rgb.push_back(static_cast<uint8_t>(sum / 16));
      }
    }
  }
  const auto filter = static_cast<png::RowFilter>(state.range(1));
  std::vector<uint8_t> out;
  for (auto _ : state) {
    out.clear();
    if (!png::encode_rgb_filtered({width, height, rgb.data()}, out, 6, filter))
      state.SkipWithError("encode");
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_PngEncodeRgb)
    ->ArgNames({"thumbnail", "filter"})
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3, 4}});

void BM_PngDecodeIndexed(benchmark::State& state) {
  const IndexedPicture p = test_card(400);
  std::vector<uint8_t> file;
  png::encode_indexed({p.width, p.height, p.pixels.data(), p.palette}, file);
  for (auto _ : state) {
    png::ReadImage image;
    if (!png::decode(file.data(), file.size(), image).empty()) state.SkipWithError("decode");
    benchmark::DoNotOptimize(image.rgba.data());
  }
}
BENCHMARK(BM_PngDecodeIndexed);

}  // namespace

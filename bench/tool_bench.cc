// cbtool's hot paths.
//
//   Encode/<kernel>     a 640 x 480 picture against 2,399 neurons, one
//                       thread: the AVX2 kernel against the plain scalar loop
//   Sweep/<how>         16 (alfa, R0) pairs trained and measured on a
//                       640 x 480 picture: all cores against one after another
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "codebook/normalize.h"
#include "codebook/search.h"
#include "quality/grey_picture.h"
#include "quality/vq.h"
#include "tool/sweep.h"

namespace {

const std::string kLogo = std::string(CBGEN_SOURCE_DIR) + "/samples/logo.gif";

const GreyPicture& Logo() {
  static const GreyPicture picture = [] {
    GreyPicture p;
    std::string error;
    ReadPicture(kLogo, &p, &error);
    return p;
  }();
  return picture;
}

// 2,399 neurons from random windows, as a full codebook holds.
const std::vector<Neuron>& FullCodebook() {
  static const std::vector<Neuron> W = [] {
    std::mt19937 g(2399);
    std::vector<Neuron> w(2399);
    for (Neuron& n : w) {
      std::uint16_t x[5];
      for (int i = 0; i < 4; ++i) x[i] = static_cast<std::uint16_t>(4 * (g() % 64));
      Normaliza_X(x, n.data(), 4);
    }
    return w;
  }();
  return W;
}

void EncodeWith(benchmark::State& state, SearchFunction search) {
  if (search == SearchAvx2 && !Avx2Available()) {
    state.SkipWithError("no AVX2 + FMA");
    return;
  }
  // A noisy picture: few blocks repeat, so nearly every one is searched.
  GreyPicture p = Logo();
  std::mt19937 g(7);
  for (std::uint8_t& v : p.level) v = static_cast<std::uint8_t>((v + g() % 5) % 64);
  for (auto _ : state) benchmark::DoNotOptimize(Encode(p, FullCodebook(), 1, search).data());
}
void EncodeScalar(benchmark::State& s) { EncodeWith(s, SearchScalar); }
void EncodeAvx2(benchmark::State& s) { EncodeWith(s, SearchAvx2); }

void SweepWith(benchmark::State& state, int jobs) {
  std::vector<std::uint8_t> pixels;
  int width = 0, height = 0;
  ScreenRect rect;
  std::string error;
  if (!PaintAsCbgen(kLogo, &pixels, &width, &height, &rect, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<SweepValue> alfas, radii;
  ParseSweepList("0.02,0.05,0.1,0.2", &alfas, &error);
  ParseSweepList("0.06:0.3:4", &radii, &error);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        RunSweep(pixels, width, height, rect, Logo(), alfas, radii, jobs, false, 0, nullptr)
            .size());
  }
}
void SweepSequential(benchmark::State& s) { SweepWith(s, 1); }
void SweepAllCores(benchmark::State& s) { SweepWith(s, 0); }

BENCHMARK(EncodeScalar)->Name("Encode/Scalar")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EncodeAvx2)->Name("Encode/Avx2")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SweepSequential)->Name("Sweep/Sequential")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SweepAllCores)->Name("Sweep/AllCores")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

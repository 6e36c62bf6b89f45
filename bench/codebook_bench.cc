// The codebook search and whole training passes.
//
//   Search/<kernel>/<neurons>   one search over a table of that many neurons
//   Training/<trainer>          one pass over a fixed 640 x 480 grey picture
//   Training/Fast65535          the same screen, but the 65535 x 65535
//                               rectangle a tiny GIF can declare
//   Training/Fast65535Alfa2     that rectangle on a dark screen with alfa 2
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "cbgen/screen_marks.h"
#include "codebook/codebook_file.h"
#include "codebook/kohonen.h"
#include "codebook/normalize.h"
#include "codebook/search.h"
#include "platform/graphics.h"
#include "support/kohonen_reference.h"
#include "support/mode2_screen.h"

// The same reference trainer compiled with -O3 -march=native (see
// CMakeLists.txt): the plain scalar trainer at its best.
TrainingResult TrainKohonenReferenceNative(const PixelView& view, ScreenRect rect, std::uint8_t dim,
                                           float R0, float alfa, TrainingObserver* observer);

namespace {

constexpr int kWidth = 640, kHeight = 480;

void RandomVector(std::mt19937& g, float* X) {
  std::uint16_t x[5];
  for (int i = 0; i < 4; ++i) x[i] = static_cast<std::uint16_t>(4 * (g() % 64));
  Normaliza_X(x, X, 4);
}

void Search(benchmark::State& state, SearchFunction search) {
  const int n = static_cast<int>(state.range(0));
  auto t = std::make_unique<SearchTable>(n);
  std::mt19937 g(1);
  for (int i = 0; i < n; ++i) {
    float X[5];
    RandomVector(g, X);
    t->Set(i, X);
  }
  std::vector<std::array<float, 5>> windows(64);
  for (auto& X : windows) RandomVector(g, X.data());
  const float threshold = RadiusThreshold(0.1f);  // (trainer.h)
  size_t k = 0;
  for (auto _ : state) {
    const PositionRange whole[] = {{0, (n + 7) / 8 * 8}};
    benchmark::DoNotOptimize(
        search(*t, std::span<const PositionRange>(whole), windows[k++ & 63].data(), threshold));
  }
  state.SetItemsProcessed(state.iterations() * n);
}

#if defined(__x86_64__)
// The scalar loop compiled for the FMA instruction, instead of the library
// call a build for any x86-64 makes of std::fma: a fairer yardstick.
__attribute__((target("fma"))) SearchResult SearchScalarFma(const SearchTable& t,
                                                            std::span<const PositionRange> ranges,
                                                            const float* X, float threshold) {
  return SearchScalarLoop(t, ranges, X, threshold);
}
#else
SearchResult SearchScalarFma(const SearchTable& t, std::span<const PositionRange> ranges,
                             const float* X, float threshold) {
  return SearchScalarLoop(t, ranges, X, threshold);
}
#endif

void SearchScalarBM(benchmark::State& s) { Search(s, SearchScalar); }
void SearchScalarFmaBM(benchmark::State& s) {
  if (!Avx2Available()) {
    s.SkipWithError("no FMA");
    return;
  }
  Search(s, SearchScalarFma);
}
void SearchAvx2BM(benchmark::State& s) {
  if (!Avx2Available()) {
    s.SkipWithError("no AVX2 + FMA");
    return;
  }
  Search(s, SearchAvx2);
}
BENCHMARK(SearchScalarBM)->Name("Search/Scalar")->Arg(100)->Arg(1000)->Arg(2399);
BENCHMARK(SearchScalarFmaBM)->Name("Search/ScalarFma")->Arg(100)->Arg(1000)->Arg(2399);
BENCHMARK(SearchAvx2BM)->Name("Search/Avx2")->Arg(16)->Arg(80)->Arg(100)->Arg(1000)->Arg(2399);

// A fixed picture with what photographs have: a plain background, smooth
// shading, edges, texture and fine detail. Grey levels 0 .. 63.
const std::vector<std::uint8_t>& Figure() {
  static const std::vector<std::uint8_t> figure = [] {
    // Value noise: a coarse random grid, interpolated, several octaves.
    std::mt19937 g(640480);
    std::vector<double> grade(81 * 61);
    for (double& v : grade) v = std::uniform_real_distribution<double>(-1, 1)(g);
    auto noise = [&](double x, double y) {
      const int ix = static_cast<int>(x), iy = static_cast<int>(y);
      const double fx = x - ix, fy = y - iy;
      auto at = [&](int a, int b) { return grade[(b % 61) * 81 + a % 81]; };
      return (at(ix, iy) * (1 - fx) + at(ix + 1, iy) * fx) * (1 - fy) +
             (at(ix, iy + 1) * (1 - fx) + at(ix + 1, iy + 1) * fx) * fy;
    };
    std::vector<std::uint8_t> f(kWidth * kHeight);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        double v = 12;  // plain background on the left
        if (x > 120) {
          v = 32 + 14 * noise(x / 64.0, y / 64.0) + 8 * noise(x / 16.0 + 7, y / 16.0 + 3) +
              5 * noise(x / 4.0 + 1, y / 4.0 + 9) +
              10 * std::uniform_real_distribution<double>(-1, 1)(g);
        }
        const double dx = x - 330, dy = y - 240, r = std::sqrt(dx * dx + dy * dy);
        if (r < 110) v = 18 + 40 * (1 - r / 110);  // a smooth bright disc
        f[y * kWidth + x] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 63.0));
      }
    }
    return f;
  }();
  return figure;
}

bool StartScreen() {
  static const bool ok = [] {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    return StartMode2Screen(CBGEN_SOURCE_DIR) && getmaxx() == kWidth - 1 &&
           getmaxy() == kHeight - 1;
  }();
  return ok;
}

template <typename Train>
void Trainer(benchmark::State& state, Train train, int linhas, int colunas) {
  if (!StartScreen()) {
    state.SkipWithError("graphics did not start");
    return;
  }
  static std::vector<std::uint8_t> expected;  // every trainer must give this codebook
  std::vector<std::uint8_t> bytes;
  size_t neurons = 0;
  for (auto _ : state) {
    std::memcpy(GraphFramebuffer(), Figure().data(), Figure().size());
    const TrainingResult r = train({0, 0, linhas, colunas}, 0.04f, 0.2f);
    neurons = r.W.size();
    benchmark::DoNotOptimize(r.W.data());
    bytes = CodebookBytes(r.W);
  }
  if (linhas == kHeight - 1) {
    if (expected.empty()) expected = bytes;
    if (bytes != expected) state.SkipWithError("a different codebook");
  }
  state.counters["neurons"] = static_cast<double>(neurons);
}

// Each trainer on the screen, marking it as cbgen does.
TrainingResult Reference(ScreenRect r, float R0, float a) {
  ScreenMarks marks;
  return TrainKohonenReference(GraphPixelView(), r, 4, R0, a, &marks);
}
TrainingResult ReferenceNative(ScreenRect r, float R0, float a) {
  ScreenMarks marks;
  return TrainKohonenReferenceNative(GraphPixelView(), r, 4, R0, a, &marks);
}
TrainingResult Fast(ScreenRect r, float R0, float a) {
  ScreenMarks marks;
  return TrainKohonen(GraphPixelView(), r, R0, a, &marks);
}
TrainingResult FastScalar(ScreenRect r, float R0, float a) {
  ScreenMarks marks;
  return TrainKohonen(GraphPixelView(), r, R0, a, &marks, kMaxNeurons, SearchScalar);
}

void TrainingReference(benchmark::State& s) { Trainer(s, Reference, kHeight - 1, kWidth - 1); }
void TrainingReferenceNative(benchmark::State& s) {
  Trainer(s, ReferenceNative, kHeight - 1, kWidth - 1);
}
void TrainingFastScalar(benchmark::State& s) { Trainer(s, FastScalar, kHeight - 1, kWidth - 1); }
void TrainingFast(benchmark::State& s) { Trainer(s, Fast, kHeight - 1, kWidth - 1); }
void TrainingFast65535(benchmark::State& s) { Trainer(s, Fast, 65535, 65535); }

// A dark 65535 x 65535 picture with alfa 2: every stretch off the screen
// keeps the dark neuron moving (it swings about the black window's vector),
// so its cost rests on the stretches' cycles being passed over whole.
void TrainingFast65535Alfa2(benchmark::State& state) {
  if (!StartScreen()) {
    state.SkipWithError("graphics did not start");
    return;
  }
  size_t neurons = 0;
  for (auto _ : state) {
    std::memset(GraphFramebuffer(), 1, kWidth * kHeight);
    const TrainingResult r = Fast({0, 0, 65535, 65535}, 0.1f, 2.0f);
    neurons = r.W.size();
    benchmark::DoNotOptimize(r.W.data());
  }
  state.counters["neurons"] = static_cast<double>(neurons);
}

BENCHMARK(TrainingReference)->Name("Training/Reference")->Unit(benchmark::kMillisecond);
BENCHMARK(TrainingReferenceNative)->Name("Training/ReferenceNative")->Unit(benchmark::kMillisecond);
BENCHMARK(TrainingFastScalar)->Name("Training/FastScalar")->Unit(benchmark::kMillisecond);
BENCHMARK(TrainingFast)->Name("Training/Fast")->Unit(benchmark::kMillisecond);
BENCHMARK(TrainingFast65535)->Name("Training/Fast65535")->Unit(benchmark::kMillisecond);
BENCHMARK(TrainingFast65535Alfa2)->Name("Training/Fast65535Alfa2")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// The quality figures beside PSNR, on a 2048 x 1536 picture and a noisy
// copy of it:
//
//   Similarity/Threads:<n>  SSIM and MS-SSIM together, on one thread and
//                           on every core (the ratio is what the rows
//                           shared out over threads save)
//   Psnr8                   the plain squared error over the same pixels,
//                           the floor any figure of every pixel costs
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "metrics/ssim.h"

namespace {

constexpr int kWidth = 2048, kHeight = 1536;

struct Pair {
  std::vector<std::uint8_t> a, b;
};

const Pair& Pictures() {
  static const Pair pair = [] {
    Pair p;
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 8);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const double v = 128 + 100 * std::sin(x / 37.0) * std::cos(y / 23.0);
        p.a.push_back(static_cast<std::uint8_t>(v));
        p.b.push_back(static_cast<std::uint8_t>(std::clamp(v + noise(random), 0.0, 255.0)));
      }
    }
    return p;
  }();
  return pair;
}

void Similarity(benchmark::State& state) {
  const Pair& p = Pictures();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        MeasureSimilarity(p.a, p.b, kWidth, kHeight, static_cast<int>(state.range(0))));
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(Similarity)->ArgName("Threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void Psnr8(benchmark::State& state) {
  const Pair& p = Pictures();
  for (auto _ : state) {
    double sum = 0;
    for (std::size_t i = 0; i < p.a.size(); ++i) {
      const double d = static_cast<double>(p.a[i]) - p.b[i];
      sum += d * d;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(Psnr8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

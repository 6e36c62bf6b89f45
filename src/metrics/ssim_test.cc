#include "metrics/ssim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// A textured picture: no two neighbouring windows alike.
std::vector<std::uint8_t> Texture(int width, int height, unsigned seed) {
  std::vector<std::uint8_t> p(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  unsigned s = seed;
  for (std::size_t i = 0; i < p.size(); ++i) {
    s = s * 1103515245u + 12345u;
    const int x = static_cast<int>(i % static_cast<std::size_t>(width));
    const int y = static_cast<int>(i / static_cast<std::size_t>(width));
    p[i] = static_cast<std::uint8_t>((x * 7 + y * 3) % 200 + (s >> 16) % 56);
  }
  return p;
}

Similarity Measure(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int w,
                   int h, int threads = 1) {
  return MeasureSimilarity(a, b, w, h, threads);
}

TEST(MsSsimScales, EachScaleMustHoldTheWindow) {
  struct Case {
    int width, height, scales;
  };
  // 11 is the window; each scale halves, an odd side rounding up.
  const Case cases[] = {{10, 100, 0},  {100, 10, 0},  {11, 11, 1},   {20, 20, 1},
                        {21, 21, 2},   {22, 22, 2},   {41, 41, 3},   {81, 81, 4},
                        {160, 160, 4}, {161, 161, 5}, {161, 160, 4}, {4000, 4000, 5}};
  for (const Case& c : cases) {
    EXPECT_EQ(MsSsimScales(c.width, c.height), c.scales) << c.width << " x " << c.height;
  }
}

TEST(Similarity, IdenticalPicturesGiveOne) {
  // Sizes with 1 to 5 scales, odd and even sides.
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{
           {11, 11}, {23, 17}, {47, 50}, {90, 81}, {161, 163}, {200, 170}}) {
    const std::vector<std::uint8_t> a = Texture(w, h, 7);
    const Similarity s = Measure(a, a, w, h);
    EXPECT_DOUBLE_EQ(s.ssim, 1) << w << " x " << h;
    EXPECT_DOUBLE_EQ(s.ms_ssim, 1) << w << " x " << h;
  }
}

TEST(Similarity, ConstantOffsetGivesTheLuminanceTerm) {
  // Flat pictures p and p + d: no variance, so the contrast-structure term
  // is 1 at every scale and SSIM is (2 p (p + d) + C1) / (p^2 + (p + d)^2 +
  // C1); MS-SSIM is that to the last scale's weight (0.1333 of five, all of
  // one scale, 0.3001 / (0.0448 + 0.2856 + 0.3001) of three).
  const double c1 = (0.01 * 255) * (0.01 * 255);
  struct Case {
    int side, p, d;
    double ms_power;
  };
  const Case cases[] = {
      {170, 100, 20, 0.1333}, {15, 0, 255, 1}, {44, 200, -50, 0.3001 / (0.0448 + 0.2856 + 0.3001)}};
  for (const Case& c : cases) {
    const std::size_t n = static_cast<std::size_t>(c.side) * static_cast<std::size_t>(c.side);
    const std::vector<std::uint8_t> a(n, static_cast<std::uint8_t>(c.p)),
        b(n, static_cast<std::uint8_t>(c.p + c.d));
    const double p = c.p, q = c.p + c.d;
    const double luminance = (2 * p * q + c1) / (p * p + q * q + c1);
    const Similarity s = Measure(a, b, c.side, c.side);
    EXPECT_NEAR(s.ssim, luminance, 1e-12) << c.side;
    EXPECT_NEAR(s.ms_ssim, std::pow(luminance, c.ms_power), 1e-12) << c.side;
  }
}

TEST(Similarity, TooSmallForTheWindowHasNone) {
  const std::vector<std::uint8_t> a = Texture(10, 30, 1);
  const Similarity s = Measure(a, a, 10, 30);
  EXPECT_TRUE(std::isnan(s.ssim));
  EXPECT_TRUE(std::isnan(s.ms_ssim));
}

TEST(Similarity, NegativeTermsCountAsZero) {
  // A picture against its negative: the structure terms are below 0.
  const std::vector<std::uint8_t> a = Texture(40, 40, 3);
  std::vector<std::uint8_t> b(a);
  for (std::uint8_t& v : b) v = static_cast<std::uint8_t>(255 - v);
  const Similarity s = Measure(a, b, 40, 40);
  EXPECT_LT(s.ssim, 0);
  EXPECT_EQ(s.ms_ssim, 0);
}

TEST(SimilarityStream, AnyRowsAtATimeAndAnyThreadsGiveTheSameBits) {
  // Rows handed on 1, 2, 10 ... at a time into batches of 16 or 17 rows:
  // heights either side of one and two batches and of the window; odd
  // heights halve with the last row repeated.
  for (int h : {15, 16, 17, 32, 33, 34, 171}) {
    const int w = 167;
    const std::vector<std::uint8_t> a = Texture(w, h, 5), b = Texture(w, h, 6);
    const Similarity whole = Measure(a, b, w, h, 1);
    EXPECT_GT(whole.ssim, 0);
    const Similarity threaded = Measure(a, b, w, h, 8);
    EXPECT_EQ(threaded.ssim, whole.ssim) << h;
    EXPECT_EQ(threaded.ms_ssim, whole.ms_ssim) << h;
    for (int batch : {16, 17}) {
      for (int step : {1, 2, 10, 11, 12, 40}) {
        SimilarityStream stream(w, h, 3, batch);
        for (int y = 0; y < h; y += step) {
          const int rows = std::min(step, h - y);
          const std::size_t at = static_cast<std::size_t>(y) * w;
          stream.Add(a.data() + at, b.data() + at, rows);
        }
        const Similarity s = stream.Result();
        EXPECT_EQ(s.ssim, whole.ssim) << h << " by " << step << " in " << batch;
        EXPECT_EQ(s.ms_ssim, whole.ms_ssim) << h << " by " << step << " in " << batch;
      }
    }
  }
}

TEST(SimilaritySums, PoolsByPixelsAndLacksWhatAPictureLacks) {
  SimilaritySums sums;
  sums.Add({0.5, 0.8}, 100);
  SimilaritySums other;
  other.Add({0.9, 0.6}, 300);
  sums.Merge(other);
  EXPECT_DOUBLE_EQ(sums.Result().ssim, (0.5 * 100 + 0.9 * 300) / 400);
  EXPECT_DOUBLE_EQ(sums.Result().ms_ssim, (0.8 * 100 + 0.6 * 300) / 400);
  sums.Add(Similarity{}, 10);
  EXPECT_TRUE(std::isnan(sums.Result().ssim));
  EXPECT_TRUE(std::isnan(SimilaritySums().Result().ms_ssim));
}

}  // namespace

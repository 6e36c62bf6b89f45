#include "metrics/bd_rate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// quality = 20 log10(rate) + 30 at the given rates.
std::vector<RatePoint> Line(const std::vector<double>& rates, double shift = 0) {
  std::vector<RatePoint> out;
  for (double r : rates) out.push_back({r, 20 * std::log10(r) + 30 + shift});
  return out;
}

TEST(Bjontegaard, CurvesAKnownShiftApart) {
  // Along quality = 20 log10(rate) + 30, one more dB costs a rate factor of
  // 10^(1/20): a curve 1 dB above needs 10^(-1/20) - 1 = -10.87 % of the
  // rate. A curve at 0.8 of the rate is -20 % and 20 log10(1.25) dB above.
  // Both methods give lines back exactly, with 4 or with 6 points.
  const std::vector<double> rates = {0.1, 0.2, 0.4, 0.8, 1.6, 3.2};
  const std::vector<double> four = {0.1, 0.3, 0.9, 2.7};
  std::vector<RatePoint> cheaper;
  for (const RatePoint& p : Line(rates)) cheaper.push_back({0.8 * p.rate, p.quality});
  struct Case {
    std::vector<RatePoint> anchor, test;
    double bd_rate, bd_psnr;
  };
  const Case cases[] = {
      {Line(rates), Line(rates, 1), (std::pow(10, -1.0 / 20) - 1) * 100, 1},
      {Line(four), Line(four, 1), (std::pow(10, -1.0 / 20) - 1) * 100, 1},
      {Line(rates), cheaper, -20, 20 * std::log10(1.25)},
      {Line(rates, 1), Line(rates), (std::pow(10, 1.0 / 20) - 1) * 100, -1},
  };
  for (BdMethod method : {BdMethod::kPchip, BdMethod::kCubic}) {
    for (const Case& c : cases) {
      const BdFigures f = Bjontegaard(c.anchor, c.test, method);
      EXPECT_NEAR(f.bd_rate, c.bd_rate, 1e-9);
      EXPECT_NEAR(f.bd_psnr, c.bd_psnr, 1e-9);
      EXPECT_EQ(f.problem, "");
    }
  }
}

TEST(Bjontegaard, OverlapIsTheSharedSpanOverTheWider) {
  // Quality spans 30 .. 50 and 40 .. 60: half of either; log-rate the same.
  const BdFigures f = Bjontegaard(Line({1, 10}), Line({3.1622776601683795, 31.622776601683793}));
  EXPECT_NEAR(f.quality_overlap, 0.5, 1e-12);
  EXPECT_NEAR(f.rate_overlap, 0.5, 1e-12);
  EXPECT_NEAR(f.bd_psnr, 0, 1e-9);
  // No overlap at all: no figures.
  const BdFigures apart = Bjontegaard(Line({1, 2}), Line({4, 8}));
  EXPECT_TRUE(std::isnan(apart.bd_rate));
  EXPECT_TRUE(std::isnan(apart.bd_psnr));
  EXPECT_EQ(apart.problem, "the curves do not overlap");
  // Qualities shared (35 .. 38), rates not: no BD-PSNR. Over 35 .. 38 the
  // log2-rates are 2 + (q - 35) / 3 and (q - 30) / 10, whose means differ
  // by 2 + 0.5 - 0.65: 2^1.85 times the rate.
  const BdFigures flat = Bjontegaard(std::vector<RatePoint>{{1, 30}, {2, 40}},
                                     std::vector<RatePoint>{{4, 35}, {8, 38}});
  EXPECT_NEAR(flat.bd_rate, (std::pow(2, 1.85) - 1) * 100, 1e-9);
  EXPECT_TRUE(std::isnan(flat.bd_psnr));
  EXPECT_EQ(flat.problem, "the curves share no rate");
}

TEST(Bjontegaard, TooFewPointsAfterTheEnvelope) {
  // Three points, one beaten (more rate, less quality), one with no rate,
  // one infinite: one point left for PCHIP's 2; 4 points for the cubic's 4.
  const std::vector<RatePoint> thin = {{1, 30}, {2, 29}, {0, 40}, {3, INFINITY}};
  EXPECT_EQ(Bjontegaard(thin, Line({1, 2, 4})).problem,
            "a curve has fewer than 2 points that no other point of it beats");
  EXPECT_EQ(Bjontegaard(Line({1, 2, 4}), Line({1, 2, 4, 8}), BdMethod::kCubic).problem,
            "a curve has fewer than 4 points that no other point of it beats");
  EXPECT_EQ(Bjontegaard(Line({1, 2}), Line({1, 2, 4})).problem, "");
}

TEST(UpperEnvelope, KeepsThePointsNoneBeats) {
  const std::vector<RatePoint> points = {{2, 31}, {1, 30}, {1, 29}, {3, 30.5}, {4, 33}, {4, 32}};
  const std::vector<RatePoint> e = UpperEnvelope(points);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].rate, 1);
  EXPECT_EQ(e[0].quality, 30);
  EXPECT_EQ(e[1].rate, 2);
  EXPECT_EQ(e[2].rate, 4);
  EXPECT_EQ(e[2].quality, 33);
}

}  // namespace

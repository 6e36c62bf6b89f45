// The Bjontegaard figures between two rate-distortion curves: how much
// rate one curve saves against another at the same quality (BD-rate), and
// how much quality it adds at the same rate (BD-PSNR), each averaged over
// the span both curves cover. The folder's README tells the methods and
// what is done with curves that are not monotone or overlap little.
#ifndef CBGEN_METRICS_BD_RATE_H_
#define CBGEN_METRICS_BD_RATE_H_

#include <limits>
#include <span>
#include <string>
#include <vector>

struct RatePoint {
  double rate = 0;     // bits per pixel (or any rate: only ratios count)
  double quality = 0;  // dB (or any quality figure)
};

enum class BdMethod {
  kPchip,  // piecewise-cubic Hermite interpolation (Fritsch-Carlson)
  kCubic,  // a least-squares cubic polynomial over all the points
};

struct BdFigures {
  // The test curve's rate against the anchor's at the same quality, in per
  // cent (negative: the test curve needs less); NaN when there is none.
  double bd_rate = std::numeric_limits<double>::quiet_NaN();
  // The test curve's quality less the anchor's at the same rate.
  double bd_psnr = std::numeric_limits<double>::quiet_NaN();
  // The span both curves cover over the wider of their two spans, in
  // quality (for bd_rate) and in log-rate (for bd_psnr): 0 .. 1.
  double quality_overlap = 0, rate_overlap = 0;
  // Why a figure is missing ("" when both are there): "the curves do not
  // overlap", "... share no quality" (no BD-rate), "... share no rate".
  std::string problem;
};

// Below this part of the wider span, a figure is told to be unreliable.
inline constexpr double kBdLeastOverlap = 0.75;

// `test` against `anchor`. Points need not be in order; points whose rate
// is not above 0 or whose figures are not finite are left out, and so are
// the points another point of the same curve beats (as good or better at
// no more rate). A curve then needs 2 points (kPchip) or 4 (kCubic).
BdFigures Bjontegaard(std::span<const RatePoint> anchor, std::span<const RatePoint> test,
                      BdMethod method = BdMethod::kPchip);

// The upper envelope of `points` as Bjontegaard takes each curve: the
// finite points of rate above 0 that no other beats, by increasing rate
// (so quality increases strictly too).
std::vector<RatePoint> UpperEnvelope(std::span<const RatePoint> points);

#endif  // CBGEN_METRICS_BD_RATE_H_

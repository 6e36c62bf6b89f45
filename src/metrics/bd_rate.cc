// G. Bjontegaard, "Calculation of average PSNR differences between
// RD-curves", ITU-T SG16 Q.6 (VCEG), document VCEG-M33, Austin, 2001: each
// curve's quality as a function of log-rate (for BD-PSNR) and its log-rate
// as a function of quality (for BD-rate), integrated over the span both
// curves cover; the difference of the integrals over the span's width is
// the mean difference, exp of it less 1 the rate's. VCEG-M33 fits a cubic
// polynomial; the common test conditions of JVET and AOM interpolate the
// points piecewise by cubic Hermite polynomials with Fritsch and Carlson's
// monotone slopes (F. N. Fritsch, R. E. Carlson, "Monotone piecewise cubic
// interpolation", SIAM J. Numer. Anal. 17(2), 1980), here with the end
// slopes of SciPy's PchipInterpolator. Why PCHIP by default:
// src/metrics/README.md.
#include "metrics/bd_rate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace {

// A curve as one figure y of another x, x increasing strictly.
struct Curve {
  std::vector<double> x, y;
};

double Sign(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

// The slopes at the points of the monotone piecewise-cubic interpolant.
std::vector<double> PchipSlopes(const Curve& c) {
  const std::size_t n = c.x.size();
  std::vector<double> h(n - 1), m(n - 1), d(n, 0.0);
  for (std::size_t k = 0; k + 1 < n; ++k) {
    h[k] = c.x[k + 1] - c.x[k];
    m[k] = (c.y[k + 1] - c.y[k]) / h[k];
  }
  if (n == 2) return {m[0], m[0]};
  for (std::size_t k = 1; k + 1 < n; ++k) {
    if (m[k - 1] == 0 || m[k] == 0 || Sign(m[k - 1]) != Sign(m[k])) continue;
    const double w1 = 2 * h[k] + h[k - 1], w2 = h[k] + 2 * h[k - 1];
    d[k] = (w1 + w2) / (w1 / m[k - 1] + w2 / m[k]);
  }
  // The ends: a three-point estimate kept to the shape of the data.
  const auto end = [](double h0, double h1, double m0, double m1) {
    const double e = ((2 * h0 + h1) * m0 - h0 * m1) / (h0 + h1);
    if (Sign(e) != Sign(m0)) return 0.0;
    if (Sign(m0) != Sign(m1) && std::abs(e) > 3 * std::abs(m0)) return 3 * m0;
    return e;
  };
  d[0] = end(h[0], h[1], m[0], m[1]);
  d[n - 1] = end(h[n - 2], h[n - 3], m[n - 2], m[n - 3]);
  return d;
}

// The integral over [lo, hi] (inside the curve's span) of its PCHIP
// interpolant: each cubic Hermite piece integrated exactly.
double PchipIntegral(const Curve& c, double lo, double hi) {
  const std::vector<double> d = PchipSlopes(c);
  // The antiderivatives of the four Hermite basis polynomials in t.
  const auto h00 = [](double t) { return t - t * t * t + t * t * t * t / 2; };
  const auto h10 = [](double t) { return t * t / 2 - 2 * t * t * t / 3 + t * t * t * t / 4; };
  const auto h01 = [](double t) { return t * t * t - t * t * t * t / 2; };
  const auto h11 = [](double t) { return -t * t * t / 3 + t * t * t * t / 4; };
  double sum = 0;
  for (std::size_t k = 0; k + 1 < c.x.size(); ++k) {
    const double a = std::max(lo, c.x[k]), b = std::min(hi, c.x[k + 1]);
    if (b <= a) continue;
    const double h = c.x[k + 1] - c.x[k];
    const double t0 = (a - c.x[k]) / h, t1 = (b - c.x[k]) / h;
    sum += h * (c.y[k] * (h00(t1) - h00(t0)) + h * d[k] * (h10(t1) - h10(t0)) +
                c.y[k + 1] * (h01(t1) - h01(t0)) + h * d[k + 1] * (h11(t1) - h11(t0)));
  }
  return sum;
}

// The integral over [lo, hi] of the least-squares cubic through the points.
double CubicIntegral(const Curve& c, double lo, double hi) {
  // x brought to about [-1, 1] first, for a well-conditioned system.
  const double mid = (c.x.front() + c.x.back()) / 2,
               half = std::max((c.x.back() - c.x.front()) / 2, 1e-300);
  std::array<std::array<double, 5>, 4> a{};  // the normal equations, augmented
  for (std::size_t i = 0; i < c.x.size(); ++i) {
    const double u = (c.x[i] - mid) / half;
    std::array<double, 4> p = {1, u, u * u, u * u * u};
    for (std::size_t r = 0; r < 4; ++r) {
      for (std::size_t s = 0; s < 4; ++s) a[r][s] += p[r] * p[s];
      a[r][4] += p[r] * c.y[i];
    }
  }
  for (std::size_t col = 0; col < 4; ++col) {
    std::size_t pivot = col;
    for (std::size_t r = col + 1; r < 4; ++r) {
      if (std::abs(a[r][col]) > std::abs(a[pivot][col])) pivot = r;
    }
    std::swap(a[col], a[pivot]);
    for (std::size_t r = 0; r < 4; ++r) {
      if (r == col) continue;
      const double f = a[r][col] / a[col][col];
      for (std::size_t s = col; s < 5; ++s) a[r][s] -= f * a[col][s];
    }
  }
  std::array<double, 4> coef{};
  for (std::size_t r = 0; r < 4; ++r) coef[r] = a[r][4] / a[r][r];
  const auto antiderivative = [&](double x) {
    const double u = (x - mid) / half;
    return half * u * (coef[0] + u * (coef[1] / 2 + u * (coef[2] / 3 + u * coef[3] / 4)));
  };
  return antiderivative(hi) - antiderivative(lo);
}

double Integral(const Curve& c, double lo, double hi, BdMethod method) {
  return method == BdMethod::kPchip ? PchipIntegral(c, lo, hi) : CubicIntegral(c, lo, hi);
}

// The mean difference of test's y over anchor's where both curves are,
// and the overlap's share of the wider span; NaN without an overlap.
std::array<double, 2> MeanDifference(const Curve& anchor, const Curve& test, BdMethod method) {
  const double lo = std::max(anchor.x.front(), test.x.front()),
               hi = std::min(anchor.x.back(), test.x.back());
  const double wider = std::max(anchor.x.back() - anchor.x.front(), test.x.back() - test.x.front());
  if (!(hi > lo)) return {std::nan(""), 0};
  const double diff =
      (Integral(test, lo, hi, method) - Integral(anchor, lo, hi, method)) / (hi - lo);
  return {diff, (hi - lo) / wider};
}

}  // namespace

std::vector<RatePoint> UpperEnvelope(std::span<const RatePoint> points) {
  std::vector<RatePoint> kept;
  for (const RatePoint& p : points) {
    if (std::isfinite(p.rate) && std::isfinite(p.quality) && p.rate > 0) kept.push_back(p);
  }
  std::sort(kept.begin(), kept.end(), [](const RatePoint& a, const RatePoint& b) {
    return a.rate != b.rate ? a.rate < b.rate : a.quality > b.quality;
  });
  std::vector<RatePoint> out;
  for (const RatePoint& p : kept) {
    if (out.empty() || p.quality > out.back().quality) out.push_back(p);
  }
  return out;
}

BdFigures Bjontegaard(std::span<const RatePoint> anchor, std::span<const RatePoint> test,
                      BdMethod method) {
  BdFigures f;
  const std::size_t least = method == BdMethod::kPchip ? 2 : 4;
  const std::vector<RatePoint> a = UpperEnvelope(anchor), t = UpperEnvelope(test);
  if (a.size() < least || t.size() < least) {
    f.problem = "a curve has fewer than " + std::to_string(least) +
                " points that no other point of it beats";
    return f;
  }
  const auto by_quality = [](const std::vector<RatePoint>& p) {
    Curve c;
    for (const RatePoint& q : p) {
      c.x.push_back(q.quality);
      c.y.push_back(std::log(q.rate));
    }
    return c;
  };
  const auto by_rate = [](const std::vector<RatePoint>& p) {
    Curve c;
    for (const RatePoint& q : p) {
      c.x.push_back(std::log(q.rate));
      c.y.push_back(q.quality);
    }
    return c;
  };
  const auto rate = MeanDifference(by_quality(a), by_quality(t), method);
  const auto quality = MeanDifference(by_rate(a), by_rate(t), method);
  f.bd_rate = std::isnan(rate[0]) ? rate[0] : (std::exp(rate[0]) - 1) * 100;
  f.quality_overlap = rate[1];
  f.bd_psnr = quality[0];
  f.rate_overlap = quality[1];
  if (std::isnan(f.bd_rate) && std::isnan(f.bd_psnr)) {
    f.problem = "the curves do not overlap";
  } else if (std::isnan(f.bd_rate)) {
    f.problem = "the curves share no quality";
  } else if (std::isnan(f.bd_psnr)) {
    f.problem = "the curves share no rate";
  }
  return f;
}

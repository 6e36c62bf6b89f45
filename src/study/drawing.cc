/*
 * Prepares what the drawings show without drawing anything: the kind a file name asks for, the
 * notes on full tables and the plot's curves. RateDistortionCurves groups the sweep's pairs by
 * alfa, collects each usable point both in its own curve and in one common list, and builds `best`
 * from that list at the end. The order of the returned curves matters, since the drawing code
 * paints some of them in that order.
 */
#include "study/drawing.h"

#include <algorithm>
#include <cctype>

#include "metrics/bd_rate.h"
#include "vq/vq.h"

std::string DrawingKind(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos) return "";
  std::string e = path.substr(dot + 1);
  // tolower is undefined for a negative char, hence the cast to unsigned first.
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

bool DrawableName(const std::string& path, bool vector) {
  const std::string e = DrawingKind(path);
  return e == "png" || (vector && (e == "svg" || e == "pdf"));
}

std::vector<std::string> FullTableNotes(const std::vector<SweepPair>& pairs, int lines) {
  std::vector<std::string> notes;
  int full = 0;
  for (const SweepPair& p : pairs) full += p.full ? 1 : 0;
  for (const SweepPair& p : pairs) {
    if (!p.full) continue;
    // The last line is given up for a count only when the names do not all fit: with 3 lines and 5
    // full pairs, two are named and the third says "and 3 more pairs". `lines` must be at least 1.
    if (static_cast<int>(notes.size()) == lines - 1 && full > lines) {
      notes.push_back("and " + std::to_string(full - (lines - 1)) + " more pairs");
      break;
    }
    notes.push_back("table full: alfa " + p.alfa.text + " at R0 " + p.R0.text);
  }
  return notes;
}

namespace {

double RateOf(const CodedFigures& f, Rate rate) {
  return rate == Rate::kFixed ? f.bpp_fixed : rate == Rate::kEntropy ? f.bpp_entropy : f.bpp_coded;
}

double MetricOf(const Figures& f, Metric metric) {
  return metric == Metric::kPsnr8 ? f.psnr8 : metric == Metric::kSsim ? f.ssim : f.psnr;
}

}  // namespace

std::vector<PlotCurve> RateDistortionCurves(const std::vector<SweepPair>& pairs, Rate rate,
                                            Metric metric, const std::vector<AnchorLine>& anchors) {
  std::vector<std::string> alfas;
  for (const SweepPair& p : pairs) {
    if (std::find(alfas.begin(), alfas.end(), p.alfa.text) == alfas.end())
      alfas.push_back(p.alfa.text);
  }
  std::vector<PlotCurve> curves;
  std::vector<RatePoint> all;
  auto add = [&](PlotCurve& c, const CodedFigures& f) {
    const double x = RateOf(f, rate), y = MetricOf(f, metric);
    // An infinite PSNR, as of a perfect copy, would stretch the plot's frame without limit.
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    c.points.emplace_back(x, y);
    all.push_back({x, y});
  };
  auto keep = [&](PlotCurve c) {
    // Sorts by rate, then by metric. Curves without points are dropped here, so users of the
    // result may call points.back().
    std::sort(c.points.begin(), c.points.end());
    if (!c.points.empty()) curves.push_back(std::move(c));
  };
  // One curve for the whole sweep, so it is filled across all alfas and kept after the loop.
  PlotCurve kmeans{PlotCurve::kKMeans, "kmeans", "", {}};
  for (const std::string& a : alfas) {
    PlotCurve line{PlotCurve::kPairs, "alfa=" + a, a, {}};
    PlotCurve refined{PlotCurve::kRefined, "alfa=" + a + " refined", a, {}};
    // Held back until the alfa's pairs and refined curves are kept, which fixes the order.
    std::vector<PlotCurve> weighed;
    for (const SweepPair& p : pairs) {
      if (p.alfa.text != a || p.full) continue;
      add(line, p.figures);
      if (p.has_refined) add(refined, p.refined);
      if (p.has_baseline) add(kmeans, p.baseline);
      if (p.lambda_points.empty()) continue;
      PlotCurve& w = weighed.emplace_back(
          PlotCurve{PlotCurve::kLambda, "alfa=" + a + " R0=" + p.R0.text + " lambda", a, {}});
      for (const SweepPair::LambdaPoint& point : p.lambda_points) add(w, point.figures);
    }
    keep(std::move(line));
    keep(std::move(refined));
    for (PlotCurve& w : weighed) keep(std::move(w));
  }
  keep(std::move(kmeans));
  for (const AnchorLine& anchor : anchors) {
    PlotCurve c{PlotCurve::kAnchor, anchor.name, "", {}};
    // Anchor points bypass `add`, so they cannot raise `best`.
    for (const auto& [x, y] : anchor.points) {
      if (std::isfinite(x) && std::isfinite(y)) c.points.emplace_back(x, y);
    }
    keep(std::move(c));
  }
  PlotCurve best{PlotCurve::kBest, "best", "", {}};
  for (const RatePoint& p : UpperEnvelope(all)) best.points.emplace_back(p.rate, p.quality);
  keep(std::move(best));
  return curves;
}

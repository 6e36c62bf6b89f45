/*
 * Turns a sweep's rate-distortion curves into Bjontegaard figures against each anchor codec, and
 * words the note that goes with a figure. Rows come out curve by curve, with the anchors in their
 * given order inside each.
 */
#include "study/bd_table.h"

#include <algorithm>
#include <cmath>

std::vector<BdRow> SweepBjontegaard(const std::vector<SweepPair>& pairs,
                                    const std::vector<AnchorLine>& anchors, BdMethod method) {
  struct Curve {
    std::string name;
    std::vector<RatePoint> points;
  };
  // By kind: the pairs' lines, every refined codebook, the lines at the
  // weights of the rate, k-means, best.
  const std::vector<PlotCurve> drawn = RateDistortionCurves(pairs, Rate::kCoded, Metric::kPsnr8);
  std::vector<Curve> curves;
  for (PlotCurve::Kind kind : {PlotCurve::kPairs, PlotCurve::kRefined, PlotCurve::kLambda,
                               PlotCurve::kKMeans, PlotCurve::kBest}) {
    for (const PlotCurve& c : drawn) {
      if (c.kind != kind) continue;
      const bool pooled = kind == PlotCurve::kRefined;
      // The refined codebooks share one curve: the first opens it and the others append their
      // points. This works because the outer loop handles one kind at a time, so they follow one
      // another.
      if (!pooled || curves.empty() || curves.back().name != "refined")
        curves.push_back({pooled ? "refined" : c.name, {}});
      for (const auto& [x, y] : c.points) curves.back().points.push_back({x, y});
    }
  }
  std::vector<BdRow> rows;
  for (const Curve& c : curves) {
    for (const AnchorLine& a : anchors) {
      std::vector<RatePoint> anchor;
      for (const auto& [x, y] : a.points) anchor.push_back({x, y});
      rows.push_back({c.name, a.codec, Bjontegaard(anchor, c.points, method)});
    }
  }
  return rows;
}

std::string BdNote(const BdFigures& f) {
  if (!f.problem.empty()) return f.problem;
  // The smaller overlap decides: 0.80 and 0.43 give "overlap 43 %" if 0.43 is below the limit.
  const double overlap = std::min(f.quality_overlap, f.rate_overlap);
  if (overlap >= kBdLeastOverlap) return "";
  return "overlap " + std::to_string(static_cast<int>(std::lround(100 * overlap))) + " %";
}

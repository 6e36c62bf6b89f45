// Pictures people look at, drawn with cairo: the rate-distortion plot of a
// sweep and the sheet of a codebook's tiles. The output's kind follows its
// name: .png, .svg or .pdf. Inside cbtool the Draw functions load the
// drawing module the first time one is called (drawing_module.h); a module
// that cannot be loaded is kIo saying why. Each file appears whole or not at all: a
// drawing that cannot be written is not ok (kIo; kNoMemory), as
// WriteFileAtomically (platform/atomic_file.h) says.
#ifndef CBGEN_STUDY_DRAWING_H_
#define CBGEN_STUDY_DRAWING_H_

#include <string>
#include <utility>
#include <vector>

#include "codebook/neuron.h"
#include "platform/status.h"
#include "study/compare.h"
#include "study/sweep.h"

// Whether `path` names a kind drawings are written as (png; with `vector`,
// svg and pdf too).
bool DrawableName(const std::string& path, bool vector);
// The kind a drawing's name asks for: its extension in lower case ("" for none).
std::string DrawingKind(const std::string& path);

// The rate a plot's x axis shows: bpp_coded, bpp_entropy or bpp_fixed.
enum class Rate { kCoded, kEntropy, kFixed };

// The figure a plot's y axis shows: psnr (64 levels), psnr8 or SSIM.
enum class Metric { kPsnr, kPsnr8, kSsim };

// A codec's line beside the sweep's: (bpp, the metric's value) points.
struct AnchorLine {
  std::string codec;  // as the command line names it: "jpeg"
  std::string name;   // as the legend shows it: "JPEG (libjpeg-turbo)"
  std::vector<std::pair<double, double>> points;
};

// A line of the plot: its points as drawn, (rate, metric) by increasing
// rate, each one a row of the sweep's CSV (or of its anchors' CSV).
struct PlotCurve {
  enum Kind { kPairs, kRefined, kLambda, kKMeans, kBest, kAnchor };
  Kind kind;
  // "alfa=A" (the pairs of one alfa), "alfa=A refined", "alfa=A R0=R
  // lambda" (one codebook at the weights of the rate), "kmeans", "best",
  // or the anchor's name.
  std::string name;
  std::string alfa;  // whose colour it takes (kPairs, kRefined, kLambda)
  std::vector<std::pair<double, double>> points;
};

// The plot's lines, in the order they are drawn: for each alfa in the
// order given, its pairs, its refined codebooks and each codebook's points
// at the weights of the rate (where the pairs carry them); k-means; the
// anchors; and `best`, the upper envelope of every point of the sweep's own
// (pairs, refined, k-means, weights: metrics/bd_rate.h's UpperEnvelope).
// Pairs whose table filled up have no point; nor has a figure that is not
// finite.
std::vector<PlotCurve> RateDistortionCurves(const std::vector<SweepPair>& pairs, Rate rate,
                                            Metric metric,
                                            const std::vector<AnchorLine>& anchors = {});

struct PlotStyle {
  Metric metric = Metric::kPsnr;
  std::string title;  // what was measured: "logo.gif", "3 pictures", ...
  std::vector<AnchorLine> anchors;
};

// The lines above against the rate: a colour an alfa, its pairs as a line
// with dots, its refined codebooks dashed, each codebook's points at the
// weights of the rate as a thin line of diamonds (labelled with its
// codebook and weights where they are few, faint where they are many), the
// baseline dashed black, the anchors grey, `best` bold black on top; the
// legend by alfa and by kind; the pairs whose table filled up named in a
// note under the legend (FullTableNotes).
Status DrawRateDistortion(const std::string& path, const std::vector<SweepPair>& pairs, Rate rate,
                          const PlotStyle& style = {});

// The note's lines for the pairs whose table filled up, in order, at most
// `lines` of them ("table full: alfa 0.05 at R0 0.02"; the last line says
// how many more there are when they do not all fit).
std::vector<std::string> FullTableNotes(const std::vector<SweepPair>& pairs, int lines);

// The neurons as enlarged 2 x 2 tiles in a grid, `scale` screen pixels a
// level pixel, each level shown as 8 bits.
Status DrawSheet(const std::string& path, const std::vector<Neuron>& neurons, int scale);

// The part of a picture a comparison shows: width x height pixels from
// (x, y), inside the picture.
struct CompareCrop {
  int width = 0, height = 0, x = 0, y = 0;
};

// The panels side by side, four a row at most, each the crop of its
// picture (8-bit grey, `width` pixels a row) labelled under it with its
// name, setting, bpp and psnr8.
Status DrawComparison(const std::string& path, const std::vector<ComparePanel>& panels, int width,
                      const CompareCrop& crop);

#endif  // CBGEN_STUDY_DRAWING_H_

// Training one codebook for every (alfa, R0) pair of a sweep, on threads,
// from the screen cbgen paints for the picture; and the k-means baseline.
#ifndef CBGEN_STUDY_SWEEP_H_
#define CBGEN_STUDY_SWEEP_H_

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "codebook/neuron.h"
#include "codec/coded_figures.h"
#include "picture/grey_picture.h"
#include "picture/picture_set.h"
#include "platform/screen_rect.h"
#include "platform/status.h"

// One value of a parameter list: as typed (or, generated, as "%g" prints
// it) and as cbgen reads that text.
struct SweepValue {
  std::string text;
  float value = 0;
};

// An alfa or R0 list as ReadList (platform/value_list.h) reads lists, each
// value read as cbgen reads an answer and, unless `high` is infinite, in
// [0, high] as train holds them. Otherwise ReadList's status (kBadArgument,
// kLimit for a COUNT past its range), *out untouched.
Status ParseSweepList(const std::string& list, std::vector<SweepValue>* out, float high = INFINITY);

// The screen cbgen paints for the GIF picture at `path` (headless, from the
// driver file in the current folder or the installed one): its pixels and
// the rectangle the trainer scans. Otherwise kIo when there is no driver
// file, or PaintGifFile's status.
Status PaintAsCbgen(const std::string& path, std::vector<std::uint8_t>* pixels, int* width,
                    int* height, ScreenRect* rect);

struct SweepPair {
  SweepValue alfa, R0;
  bool full = false;      // the table filled up: no codebook
  std::vector<Neuron> W;  // the codebook cbgen (or train) would write
  CodedFigures figures;   // on the pictures measured (when not full)
  bool has_baseline = false;
  std::vector<Neuron> baseline_W;  // k-means of the same size
  CodedFigures baseline;
  bool has_refined = false;
  std::vector<Neuron> refined_W;  // W after the refine iterations asked for
  CodedFigures refined;
  // One point a weight of the rate (SweepExtras::lambdas, in that order):
  // the figures of W, or of W refined at that weight, coded at that weight.
  struct LambdaPoint {
    std::string lambda;     // as typed
    std::vector<Neuron> W;  // the refined codebook (empty: W itself)
    CodedFigures figures;
  };
  std::vector<LambdaPoint> lambda_points;
};

// A rate weight of a list: as typed, and the double the text reads as (as
// compress --lambda reads it).
struct SweepLambda {
  std::string text;
  double value = 0;
};

// "1,2,4" or "FROM:TO:COUNT" as ReadList reads lists, each value read as
// compress reads --lambda. Otherwise ReadList's status, *out untouched.
Status ParseLambdaList(const std::string& list, std::vector<SweepLambda>* out);

// What a sweep measures besides each pair's own codebook.
struct SweepExtras {
  bool baseline = false;      // a k-means codebook of each size (KMeansCodebook, kBaselineSeed)
  int refine_iterations = 0;  // each codebook refined by this many iterations (0: none)
  // Each codebook coded at each weight (codec/coded_figures.h); with
  // refine_iterations, first refined at that weight
  // (RefineEntropyConstrained, study/refine.h) by as many iterations.
  std::vector<SweepLambda> lambdas;
};

// Trains every pair on `jobs` threads (0: the machine's cores) from the
// painted pixels and measures each codebook on `picture`, with what
// `extras` asks for (the baseline and refinement on the picture's blocks).
// `progress` is told of every pair done (done, total).
std::vector<SweepPair> RunSweep(const std::vector<std::uint8_t>& pixels, int width, int height,
                                ScreenRect rect, const GreyPicture& picture,
                                const std::vector<SweepValue>& alfas,
                                const std::vector<SweepValue>& radii, int jobs,
                                const SweepExtras& extras,
                                const std::function<void(int, int)>& progress);

// The same over a set: every pair trained by train's rule on the set's
// rows of blocks, measured on the `test` pictures together; the baseline
// and refinement on the set's blocks.
std::vector<SweepPair> RunSetSweep(const std::vector<BlockRow>& set,
                                   const std::vector<GreyPicture>& test,
                                   const std::vector<SweepValue>& alfas,
                                   const std::vector<SweepValue>& radii, int jobs,
                                   const SweepExtras& extras,
                                   const std::function<void(int, int)>& progress);

#endif  // CBGEN_STUDY_SWEEP_H_

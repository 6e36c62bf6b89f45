/*
 * Trains one codebook for each (alfa, R0) pair in parallel and measures it, either from a painted
 * screen or from a set's rows of blocks. The two entry points differ in the training step they
 * hand to RunPairs, which lays out the pairs, runs that step and then fills in the figures, the
 * k-means baseline, the refined codebook and the lambda points. The pictures, extras and block
 * tally are shared by the threads and only read, while each task writes to its own pair. A pair
 * whose table filled up is marked full and skips every measurement.
 */
#include "study/sweep.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>

#include "block/block.h"
#include "codebook/kohonen.h"
#include "codec/coded_figures.h"
#include "picture/gif_file.h"
#include "platform/answer_number.h"
#include "platform/graphics.h"
#include "platform/parallel.h"
#include "platform/value_list.h"
#include "screen/paint.h"
#include "screen/video.h"
#include "study/kmeans.h"
#include "study/refine.h"
#include "study/train.h"
#include "vq/band_encoder.h"

Status ParseSweepList(const std::string& list, std::vector<SweepValue>* out, float high) {
  std::vector<ListValue> values;
  if (Status s = ReadList(list, AnswerNumbers(high), &values); !s.ok()) {
    return s;
  }
  // Cleared only once the whole list has been read, so a bad list leaves the caller's values as
  // they were.
  out->clear();
  for (const ListValue& v : values) out->push_back({v.text, static_cast<float>(v.value)});
  return {};
}

Status ParseLambdaList(const std::string& list, std::vector<SweepLambda>* out) {
  const ListRule rule{[](const std::string& text, double* value) {
    const std::optional<double> v = ParseLambda(text);
    if (!v) return Status::BadArgument("\"" + text + "\" is no lambda (" + kLambdaRule + ")");
    *value = *v;
    return Status();
  }};
  std::vector<ListValue> values;
  if (Status s = ReadList(list, rule, &values); !s.ok()) {
    return s;
  }
  out->clear();
  // Unlike alfa and R0, a lambda stays a double and is not narrowed to a float.
  for (const ListValue& v : values) out->push_back({v.text, v.value});
  return {};
}

Status PaintAsCbgen(const std::string& path, std::vector<std::uint8_t>* pixels, int* width,
                    int* height, ScreenRect* rect) {
  // cbgen's screen, never shown.
  if (!StartMode2("", /*headless=*/true).ok()) {
    return Status::Io(
        "cannot start cbgen's screen: no valid SVGA256.DRV here, beside cbtool or installed");
  }
  Painting p;
  Status painted = PaintGifFile(path, &p);
  const bool ok = painted.ok();
  if (ok) {
    const PixelView view = GraphPixelView();
    // Copied out while the screen is still up, as the view is only a pointer into its pixels.
    pixels->assign(view.pixels, view.pixels + static_cast<std::size_t>(view.width) *
                                                  static_cast<std::size_t>(view.height));
    *width = view.width;
    *height = view.height;
    *rect = p.rect;
  }
  // Reached whether the painting worked or not, so a screen that was started is closed; a failed
  // painting leaves the out parameters unwritten.
  closegraph();
  return painted;
}

namespace {

// What a sweep measures its pairs on: the pictures, what else is asked
// for, and the tally of the blocks the baseline and refine work on.
struct Measures {
  // References, not copies: both must outlive the sweep that reads them.
  const std::vector<GreyPicture>& pictures;
  const SweepExtras& extras;
  BlockTally tally;
};

// The tally comes as a function so that the blocks are not counted when nothing will read them.
// MeasureLambdas too uses the tally only when there are refine iterations.
BlockTally TallyIfNeeded(const SweepExtras& e, const std::function<BlockTally()>& tally) {
  return e.baseline || e.refine_iterations > 0 ? tally() : BlockTally{};
}

// The pair's codebook at each weight of the rate, refined at it first
// when refine is asked for.
void MeasureLambdas(SweepPair& p, const Measures& m) {
  const SweepExtras& e = m.extras;
  for (const SweepLambda& l : e.lambdas) {
    SweepPair::LambdaPoint point{l.text, {}, {}};
    if (e.refine_iterations > 0) {
      // Starts from the pair's own W at each weight, not from the last weight's result, so a point
      // does not depend on its place in the list.
      point.W = RefineEntropyConstrained(p.W, m.tally, e.refine_iterations, l.value, 1, nullptr);
    }
    point.figures = EvaluateCoded(m.pictures, point.W.empty() ? p.W : point.W, 1, l.value);
    p.lambda_points.push_back(std::move(point));
  }
}

// `train` must either fill p.W or set p.full, and is called from several threads at once, each
// time with a different pair.
template <typename Train>
std::vector<SweepPair> RunPairs(const std::vector<SweepValue>& alfas,
                                const std::vector<SweepValue>& radii, int jobs, Train train,
                                const Measures& m, const std::function<void(int, int)>& progress) {
  auto measure = [&](const std::vector<Neuron>& W) { return EvaluateCoded(m.pictures, W, 1); };
  const bool kmeans = m.extras.baseline, refine = m.extras.refine_iterations > 0;
  std::vector<SweepPair> pairs;
  // All pairs are made before the threads start, so references into the vector stay valid. Alfas
  // 0.1, 0.2 with radii 1, 2 give (0.1, 1), (0.1, 2), (0.2, 1), (0.2, 2), whichever finishes
  // first.
  for (const SweepValue& a : alfas) {
    for (const SweepValue& r : radii) {
      SweepPair p;
      p.alfa = a;
      p.R0 = r;
      pairs.push_back(p);
    }
  }
  std::atomic<int> done{0};
  std::mutex progress_mutex;
  ParallelFor(pairs.size(), jobs, [&](std::size_t i) {
    SweepPair& p = pairs[i];
    train(p);
    if (!p.full) {
      p.figures = measure(p.W);
      if (kmeans) {
        p.baseline_W = KMeansCodebook(m.tally, static_cast<int>(p.W.size()), kBaselineSeed, jobs);
        // An empty k-means codebook means there is none of this size, and the baseline figures
        // stay unset.
        p.has_baseline = !p.baseline_W.empty();
        if (p.has_baseline) p.baseline = measure(p.baseline_W);
      }
      if (refine) {
        p.refined_W = Refine(p.W, m.tally, m.extras.refine_iterations, false, 1, nullptr);
        p.refined = measure(p.refined_W);
        p.has_refined = true;
      }
      MeasureLambdas(p, m);
    }
    const int d = ++done;
    // Calls to `progress` never overlap, so the callback needs no lock of its own. Full pairs are
    // counted too.
    std::lock_guard lock(progress_mutex);
    if (progress) progress(d, static_cast<int>(pairs.size()));
  });
  return pairs;
}

}  // namespace

std::vector<SweepPair> RunSweep(const std::vector<std::uint8_t>& pixels, int width, int height,
                                ScreenRect rect, const GreyPicture& picture,
                                const std::vector<SweepValue>& alfas,
                                const std::vector<SweepValue>& radii, int jobs,
                                const SweepExtras& extras,
                                const std::function<void(int, int)>& progress) {
  const PixelView view{pixels.data(), width, height};
  // The measuring works on a list of pictures, so the one picture becomes a list of one.
  const std::vector<GreyPicture> measured = {picture};
  const Measures m{measured, extras, TallyIfNeeded(extras, [&] { return TallyOf(picture); })};
  return RunPairs(
      alfas, radii, jobs,
      [&](SweepPair& p) {
        const TrainingResult r = TrainKohonen(view, rect, p.R0.value, p.alfa.value);
        p.full = r.end == TrainingEnd::kOutOfNeurons;
        if (!p.full) p.W = r.W;
      },
      m, progress);
}

std::vector<SweepPair> RunSetSweep(const std::vector<BlockRow>& set,
                                   const std::vector<GreyPicture>& test,
                                   const std::vector<SweepValue>& alfas,
                                   const std::vector<SweepValue>& radii, int jobs,
                                   const SweepExtras& extras,
                                   const std::function<void(int, int)>& progress) {
  const Measures m{test, extras, TallyIfNeeded(extras, [&] { return TallyOf(set); })};
  return RunPairs(
      alfas, radii, jobs,
      [&](SweepPair& p) {
        // With rows and R0 both set, TrainSet reads no files and searches no radius, so it can end
        // only as trained or as a full table. That is why testing for kTableFull alone is enough
        // below.
        TrainRequest q;
        q.alfa = p.alfa.value;
        q.R0 = p.R0.value;
        q.table = kMaxNeurons;
        q.rows = &set;
        TrainResult t = TrainSet(q);
        p.full = t.end == TrainEnd::kTableFull;
        if (!p.full) p.W = std::move(t.W);
      },
      m, progress);
}

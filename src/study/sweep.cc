#include "study/sweep.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "block/block.h"
#include "codebook/kohonen.h"
#include "codec/coded_figures.h"
#include "picture/gif_file.h"
#include "platform/answer_number.h"
#include "platform/graphics.h"
#include "platform/limits.h"
#include "platform/parallel.h"
#include "screen/paint.h"
#include "screen/video.h"
#include "study/kmeans.h"
#include "study/refine.h"
#include "study/train.h"
#include "vq/band_encoder.h"

namespace {

// The text without the spaces around it.
std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A value of a list, read as cbgen reads an answer.
bool ParseFloat(const std::string& text, float* value) {
  const std::optional<float> v = ParseAnswer(text);
  if (!v) return false;
  *value = *v;
  return true;
}

}  // namespace

bool ParseSweepList(const std::string& list, std::vector<SweepValue>* out, std::string* error) {
  std::vector<SweepValue> values;
  if (std::count(list.begin(), list.end(), ':') == 2) {
    const std::size_t a = list.find(':'), b = list.find(':', a + 1);
    float from = 0, to = 0;
    char* end = nullptr;
    const std::string count_text = Trimmed(list.substr(b + 1));
    const long count = std::strtol(count_text.c_str(), &end, 10);
    if (!ParseFloat(Trimmed(list.substr(0, a)), &from) ||
        !ParseFloat(Trimmed(list.substr(a + 1, b - a - 1)), &to) || count_text.empty() ||
        *end != '\0' || count < 1 || count > kMaxListCount) {
      *error = "\"" + list + "\" is not FROM:TO:COUNT";
      return false;
    }
    for (long i = 0; i < count; ++i) {
      const double v = count == 1
                           ? from
                           : from + (static_cast<double>(to) - from) * static_cast<double>(i) /
                                        static_cast<double>(count - 1);
      char text[64];
      std::snprintf(text, sizeof text, "%g", v);
      SweepValue s{text, 0};
      ParseFloat(s.text, &s.value);
      values.push_back(s);
    }
  } else {
    std::size_t at = 0;
    for (;;) {
      const std::size_t comma = list.find(',', at);
      SweepValue s{
          Trimmed(list.substr(at, comma == std::string::npos ? std::string::npos : comma - at)), 0};
      if (!ParseFloat(s.text, &s.value)) {
        *error = "\"" + s.text + "\" in \"" + list + "\" is no number";
        return false;
      }
      values.push_back(s);
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
  }
  *out = std::move(values);
  return true;
}

bool ParseLambdaList(const std::string& list, std::vector<SweepLambda>* out, std::string* error) {
  std::vector<SweepValue> values;
  if (!ParseSweepList(list, &values, error)) return false;
  std::vector<SweepLambda> lambdas;
  for (const SweepValue& v : values) {
    const std::optional<double> value = ParseLambda(v.text);
    if (!value) {
      *error = "\"" + v.text + "\" in \"" + list + "\" is no lambda (" + kLambdaRule + ")";
      return false;
    }
    lambdas.push_back({v.text, *value});
  }
  *out = std::move(lambdas);
  return true;
}

bool PaintAsCbgen(const std::string& path, std::vector<std::uint8_t>* pixels, int* width,
                  int* height, ScreenRect* rect, std::string* error) {
  // cbgen's screen, never shown.
  if (!StartMode2("", /*headless=*/true)) {
    *error = "cannot start cbgen's screen: no valid SVGA256.DRV here or installed";
    return false;
  }
  Painting p;
  const bool ok = PaintGifFile(path, &p, error);
  if (ok) {
    const PixelView view = GraphPixelView();
    pixels->assign(view.pixels, view.pixels + static_cast<std::size_t>(view.width) *
                                                  static_cast<std::size_t>(view.height));
    *width = view.width;
    *height = view.height;
    *rect = p.rect;
  }
  closegraph();
  return ok;
}

namespace {

// What a sweep measures its pairs on: the pictures, what else is asked
// for, and the tally of the blocks the baseline and refine work on.
struct Measures {
  const std::vector<GreyPicture>& pictures;
  const SweepExtras& extras;
  BlockTally tally;
};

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
      point.W = RefineEntropyConstrained(p.W, m.tally, e.refine_iterations, l.value, 1, nullptr);
    }
    point.figures = EvaluateCoded(m.pictures, point.W.empty() ? p.W : point.W, 1, l.value);
    p.lambda_points.push_back(std::move(point));
  }
}

template <typename Train>
std::vector<SweepPair> RunPairs(const std::vector<SweepValue>& alfas,
                                const std::vector<SweepValue>& radii, int jobs, Train train,
                                const Measures& m, const std::function<void(int, int)>& progress) {
  auto measure = [&](const std::vector<Neuron>& W) { return EvaluateCoded(m.pictures, W, 1); };
  const bool kmeans = m.extras.baseline, refine = m.extras.refine_iterations > 0;
  std::vector<SweepPair> pairs;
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

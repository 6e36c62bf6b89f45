#include "study/sweep.h"

#include <faiss/Clustering.h>
#include <faiss/IndexFlat.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <random>

#include "codebook/kohonen.h"
#include "codebook/window_key.h"
#include "codec/coded_figures.h"
#include "picture/gif_file.h"
#include "platform/answer_number.h"
#include "platform/graphics.h"
#include "platform/parallel.h"
#include "screen/paint.h"
#include "screen/video.h"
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
        *end != '\0' || count < 1 || count > 10000) {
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

std::vector<Neuron> BlockVectors(const GreyPicture& picture) {
  return BlockVectors(BlockRowsOf(picture));
}

std::vector<Neuron> BlockVectors(const std::vector<BlockRow>& rows) {
  std::vector<Neuron> vectors;
  for (const BlockRow& row : rows) {
    for (std::uint32_t key : row.keys) {
      Neuron X;
      BlockVector(WindowLevels(key), X.data());
      vectors.push_back(X);
    }
  }
  return vectors;
}

namespace {

double SquaredDistance(const float* a, const float* b) {
  double d = 0;
  for (int j = 0; j < 5; ++j) {
    const double e = static_cast<double>(a[j]) - b[j];
    d += e * e;
  }
  return d;
}

// k-means++: the first centre at random, each next one drawn with a
// chance proportional to its squared distance to the nearest centre so
// far (the generator is fixed, so the draw is the same every time).
std::vector<float> PlusPlusSeeds(const std::vector<Neuron>& points, int n, std::uint64_t seed) {
  std::mt19937_64 g(seed);
  std::vector<float> centres;
  centres.reserve(5 * static_cast<std::size_t>(n));
  std::vector<double> nearest(points.size(), std::numeric_limits<double>::infinity());
  std::size_t chosen = std::uniform_int_distribution<std::size_t>(0, points.size() - 1)(g);
  for (int c = 0; c < n; ++c) {
    centres.insert(centres.end(), points[chosen].begin(), points[chosen].end());
    if (c + 1 == n) break;
    double total = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      nearest[i] = std::min(nearest[i], SquaredDistance(points[i].data(), points[chosen].data()));
      total += nearest[i];
    }
    if (!(total > 0)) {  // every point on a centre: any point will do
      chosen = std::uniform_int_distribution<std::size_t>(0, points.size() - 1)(g);
      continue;
    }
    double draw = std::uniform_real_distribution<double>(0, total)(g);
    chosen = points.size() - 1;
    for (std::size_t i = 0; i < points.size(); ++i) {
      draw -= nearest[i];
      if (draw < 0) {
        chosen = i;
        break;
      }
    }
  }
  return centres;
}

// While alive, the calling thread's OpenMP regions (FAISS's) run on
// `wanted` threads, at most as many as OpenMP would use, when those can
// start, else on this thread alone: OpenMP itself ends the process when a
// thread of its team cannot start. FAISS's k-means gives the same
// centroids on any number of threads.
class OpenMpThreadsThatStart {
 public:
  explicit OpenMpThreadsThatStart(int wanted) : before_(omp_get_max_threads()) {
    const int threads = std::clamp(wanted, 1, before_);
    omp_set_num_threads(ThreadsCanStart(threads - 1) ? threads : 1);
  }
  ~OpenMpThreadsThatStart() { omp_set_num_threads(before_); }
  OpenMpThreadsThatStart(const OpenMpThreadsThatStart&) = delete;
  OpenMpThreadsThatStart& operator=(const OpenMpThreadsThatStart&) = delete;

 private:
  int before_;
};

// One k-means on several threads at a time: the threads it finds can start
// are still to be had when its team starts.
std::mutex kmeans_mutex;

}  // namespace

std::vector<Neuron> KMeansCodebook(const std::vector<Neuron>& vectors, int n, int seed) {
  if (n < 1 || vectors.size() < static_cast<std::size_t>(n)) return {};
  // At most 256 vectors a centroid, evenly spaced, as FAISS would sample.
  const std::size_t most = 256 * static_cast<std::size_t>(n);
  std::vector<Neuron> points;
  if (vectors.size() <= most) {
    points = vectors;
  } else {
    points.reserve(most);
    for (std::size_t i = 0; i < most; ++i) points.push_back(vectors[i * vectors.size() / most]);
  }
  // A thread per 2^21 distances an iteration: threads pay off only on large
  // k-means (a team costs more than a small one, most of all on a busy
  // machine).
  const int wanted = static_cast<int>(
      std::min<std::size_t>(points.size() * static_cast<std::size_t>(n) >> 21, 1 << 16));
  std::unique_lock lock(kmeans_mutex, std::defer_lock);
  if (wanted > 1) lock.lock();
  const OpenMpThreadsThatStart threads(wanted);
  std::vector<float> best;
  float best_objective = -std::numeric_limits<float>::infinity();
  for (int run = 0; run < 3; ++run) {
    faiss::ClusteringParameters params;
    params.spherical = true;
    params.niter = 25;
    params.verbose = false;
    params.min_points_per_centroid = 1;  // no warning about small pictures
    params.max_points_per_centroid = 256;
    params.seed = seed + run;
    faiss::Clustering clustering(5, n, params);
    // The chosen seeds are FAISS's starting point.
    clustering.centroids = PlusPlusSeeds(
        points, n, static_cast<std::uint64_t>(seed) * 3 + static_cast<std::uint64_t>(run));
    faiss::IndexFlatIP index(5);
    clustering.train(static_cast<faiss::Index::idx_t>(points.size()), points.front().data(), index);
    const float objective =
        clustering.iteration_stats.empty() ? 0.0f : clustering.iteration_stats.back().obj;
    if (best.empty() || objective > best_objective) {  // inner products: the larger the better
      best = clustering.centroids;
      best_objective = objective;
    }
  }
  std::vector<Neuron> out(static_cast<std::size_t>(n));
  for (std::size_t k = 0; k < out.size(); ++k) {
    for (std::size_t j = 0; j < 5; ++j) out[k][j] = best[5 * k + j];
  }
  return out;
}

namespace {

// What a sweep measures its pairs on: the pictures, and (when asked for)
// the block vectors the baseline is made from and the tally refine works on.
struct Measures {
  const std::vector<GreyPicture>& pictures;
  std::vector<Neuron> vectors;  // empty: no baseline
  BlockTally tally;
  int refine_iterations = 0;  // 0: no refinement
};

// Trains the pairs on `jobs` threads with `train(pair)` and measures each
// codebook, its baseline and its refinement.
template <typename Train>
std::vector<SweepPair> RunPairs(const std::vector<SweepValue>& alfas,
                                const std::vector<SweepValue>& radii, int jobs, Train train,
                                const Measures& m, const std::function<void(int, int)>& progress) {
  auto measure = [&](const std::vector<Neuron>& W) { return EvaluateCoded(m.pictures, W, 1); };
  const bool kmeans = !m.vectors.empty(), refine = m.refine_iterations > 0;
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
        p.baseline_W = KMeansCodebook(m.vectors, static_cast<int>(p.W.size()), 1234);
        p.has_baseline = !p.baseline_W.empty();
        if (p.has_baseline) p.baseline = measure(p.baseline_W);
      }
      if (refine) {
        p.refined = measure(Refine(p.W, m.tally, m.refine_iterations, false, 1, nullptr));
        p.has_refined = true;
      }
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
                                const std::vector<SweepValue>& radii, int jobs, bool baseline,
                                int refine_iterations,
                                const std::function<void(int, int)>& progress) {
  const PixelView view{pixels.data(), width, height};
  const std::vector<GreyPicture> measured = {picture};
  const Measures m{measured, baseline ? BlockVectors(picture) : std::vector<Neuron>{},
                   refine_iterations > 0 ? TallyOf(picture) : BlockTally{}, refine_iterations};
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
                                   const std::vector<SweepValue>& radii, int jobs, bool baseline,
                                   int refine_iterations,
                                   const std::function<void(int, int)>& progress) {
  const Measures m{test, baseline ? BlockVectors(set) : std::vector<Neuron>{},
                   refine_iterations > 0 ? TallyOf(set) : BlockTally{}, refine_iterations};
  return RunPairs(
      alfas, radii, jobs,
      [&](SweepPair& p) {
        SetTraining t = TrainOnRows(set, p.R0.value, p.alfa.value, kMaxNeurons);
        p.full = t.full;
        if (!p.full) p.W = std::move(t.W);
      },
      m, progress);
}

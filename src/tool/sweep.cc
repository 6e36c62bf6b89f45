/*
 * Turns the text of a parameter sweep into values, paints a picture on a headless screen to get
 * its pixels, then trains and measures one codebook for each pairing of an alfa with a radius. The
 * value lists come from ParseSweepList and the pixels and rectangle from PaintAsCbgen; RunSweep
 * takes them together with the grey picture. Its workers share a counter that hands out the pairs,
 * and each writes only to the pair it drew. Figures come from encoding the grey picture with a
 * codebook and measuring the result, in the same way for the trained codebook and the k-means
 * baseline.
 */
#include "tool/sweep.h"

#include <faiss/Clustering.h>
#include <faiss/IndexFlat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "display/gif_picture.h"
#include "platform/graphics.h"
#include "screen/video.h"

namespace {

// The text without the spaces around it.
std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Accepts the text only if strtof consumes it to the end and the result is finite, so "1x", "nan"
// and an overflowing "1e99" are refused. On failure *value is left as it was.
bool ParseFloat(const std::string& text, float* value) {
  char* end = nullptr;
  const float v = std::strtof(text.c_str(), &end);
  // The test for empty text is needed: strtof then stops at the start, which is also the end.
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

}  // namespace

// Exactly two colons select the range form, anything else the comma form. *out is replaced only on
// success. "0.1:0.5:5" gives 0.1, 0.2, 0.3, 0.4 and 0.5, both ends included.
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
      // A count of 1 yields FROM alone, as the division would otherwise be by zero. FROM may
      // exceed TO, and the values then fall.
      const double v = count == 1
                           ? from
                           : from + (static_cast<double>(to) - from) * static_cast<double>(i) /
                                        static_cast<double>(count - 1);
      char text[64];
      // The value is read back from its six-digit text, so the label and the number trained with
      // agree: a third becomes 0.333333 in both.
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
      // An empty item, as in "1,,2" or after a trailing comma, fails here.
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
  // The pixels are copied out before closegraph, which runs whether or not the painting succeeded.
  // On failure the outputs other than *error stay untouched.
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

// `threads` serves the encoding only; Measure runs with its encoder's default of one thread.
Figures Evaluate(const GreyPicture& picture, const std::vector<Neuron>& neurons, int threads) {
  const std::vector<std::uint16_t> index = Encode(picture, neurons, threads);
  return Measure(picture, neurons, index);
}

std::vector<Neuron> KMeansCodebook(const GreyPicture& picture, int n, int seed) {
  const int across = BlocksAcross(picture.width), down = BlocksAcross(picture.height);
  const std::size_t blocks = static_cast<std::size_t>(across) * static_cast<std::size_t>(down);
  // k-means needs at least as many points as centroids, so a picture with fewer blocks than n
  // gives an empty codebook, which callers must check for.
  if (n < 1 || blocks < static_cast<std::size_t>(n)) return {};
  std::vector<float> vectors(5 * blocks);
  for (int by = 0; by < down; ++by) {
    for (int bx = 0; bx < across; ++bx) {
      const std::size_t b = static_cast<std::size_t>(by) * static_cast<std::size_t>(across) +
                            static_cast<std::size_t>(bx);
      BlockVector(BlockLevels(picture, bx, by), &vectors[5 * b]);
    }
  }
  faiss::ClusteringParameters params;
  // Spherical training rescales the centroids to unit length after each iteration, which suits the
  // inner-product index that assigns the blocks.
  params.spherical = true;
  params.seed = seed;
  params.niter = 25;
  params.verbose = false;
  params.min_points_per_centroid = 1;  // no warning about small pictures
  faiss::Clustering clustering(5, n, params);
  faiss::IndexFlatIP index(5);
  clustering.train(static_cast<faiss::Index::idx_t>(blocks), vectors.data(), index);
  std::vector<Neuron> out(static_cast<std::size_t>(n));
  for (std::size_t k = 0; k < out.size(); ++k) {
    for (std::size_t j = 0; j < 5; ++j) out[k][j] = clustering.centroids[5 * k + j];
  }
  return out;
}

// Results keep the order of the pairs, alfas outermost, however the threads finish: with 3 radii,
// alfa 1 and radius 2 land at 1 * 3 + 2 = 5.
std::vector<SweepPair> RunSweep(const std::vector<std::uint8_t>& pixels, int width, int height,
                                ScreenRect rect, const GreyPicture& picture,
                                const std::vector<SweepValue>& alfas,
                                const std::vector<SweepValue>& radii, int jobs, bool baseline,
                                const std::function<void(int, int)>& progress) {
  std::vector<SweepPair> pairs;
  for (const SweepValue& a : alfas) {
    for (const SweepValue& r : radii) pairs.push_back({a, r, false, {}, {}, false, {}});
  }
  // hardware_concurrency may return 0 when it cannot tell, hence the floor of 1. With no pairs the
  // next line makes jobs 0 and no thread starts.
  if (jobs <= 0) jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  jobs = std::min<int>(jobs, static_cast<int>(pairs.size()));
  const PixelView view{pixels.data(), width, height};
  std::atomic<std::size_t> next{0};
  std::atomic<int> done{0};
  std::mutex progress_mutex;
  auto work = [&] {
    // The atomic increment gives each index to one worker. `pairs` no longer grows by now, so the
    // reference stays valid without a lock.
    for (std::size_t i; (i = next++) < pairs.size();) {
      SweepPair& p = pairs[i];
      const TrainingResult r = TrainKohonen(view, rect, p.R0.value, p.alfa.value);
      // When training runs out of neurons, the pair keeps its empty codebook and default figures.
      p.full = r.end == TrainingEnd::kOutOfNeurons;
      if (!p.full) {
        p.W = r.W;
        p.figures = Evaluate(picture, p.W, 1);
        if (baseline) {
          // The baseline has as many neurons as the trained codebook, and its fixed seed makes
          // runs comparable.
          const std::vector<Neuron> k = KMeansCodebook(picture, static_cast<int>(p.W.size()), 1234);
          p.has_baseline = !k.empty();
          if (p.has_baseline) p.baseline = Evaluate(picture, k, 1);
        }
      }
      const int d = ++done;
      // The lock keeps calls to `progress` from overlapping, but the count is taken before it, so
      // a caller may see 5 before 4. The calls come from worker threads.
      std::lock_guard lock(progress_mutex);
      if (progress) progress(d, static_cast<int>(pairs.size()));
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(jobs));
  for (int j = 0; j < jobs; ++j) threads.emplace_back(work);
  // The workers hold references to locals of this function, so all must end before it returns.
  for (std::thread& t : threads) t.join();
  return pairs;
}

// The structural similarity of two 8-bit grey pictures of one size: SSIM
// and its multi-scale form MS-SSIM, as the folder's README defines them
// (window, constants, scales, pictures too small, pooling over a set).
// Exact and deterministic: the same figures for any thread count.
#ifndef CBGEN_METRICS_SSIM_H_
#define CBGEN_METRICS_SSIM_H_

#include <cstdint>
#include <limits>
#include <memory>
#include <span>

// The side of SSIM's window: a picture narrower or lower has no SSIM.
inline constexpr int kSsimWindow = 11;
// MS-SSIM's scales at most.
inline constexpr int kMsSsimScales = 5;

struct Similarity {
  // NaN where the picture is too small to have the figure.
  double ssim = std::numeric_limits<double>::quiet_NaN();
  double ms_ssim = std::numeric_limits<double>::quiet_NaN();
};

// The scales MS-SSIM takes for a picture of width x height: 0 when it is
// smaller than the window, otherwise the most (up to 5) whose picture,
// halved that often less one, still holds the window.
int MsSsimScales(int width, int height);

// Both figures of two pictures held row by row, width x height bytes each.
Similarity MeasureSimilarity(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                             int width, int height, int threads = 0);

// The same, fed rows in order from the top, any number at a time: they
// are taken in batches of a few hundred rows (fewer for wide pictures,
// about 56 MB at most), whatever the picture's height.
class SimilarityStream {
 public:
  // width, height at least 1. `threads` as ParallelFor takes them;
  // `batch` rows at a time (0: the size above).
  SimilarityStream(int width, int height, int threads = 0, int batch = 0);
  ~SimilarityStream();
  SimilarityStream(SimilarityStream&&) noexcept;
  SimilarityStream& operator=(SimilarityStream&&) noexcept;

  // The next `rows` rows of both pictures, width bytes each, row by row.
  void Add(const std::uint8_t* a, const std::uint8_t* b, int rows);
  // Both figures, once every row has been added.
  Similarity Result();

 private:
  struct Scales;
  std::unique_ptr<Scales> scales_;
};

// Figures of several pictures pooled as a set's: each picture's weighted
// by its pixels; a set with a picture that lacks one lacks it too.
class SimilaritySums {
 public:
  void Add(const Similarity& s, double pixels);
  void Merge(const SimilaritySums& other);
  Similarity Result() const;

 private:
  double pixels_ = 0, ssim_ = 0, ms_ssim_ = 0;
};

#endif  // CBGEN_METRICS_SSIM_H_

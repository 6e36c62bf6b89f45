// SSIM: Z. Wang, A. C. Bovik, H. R. Sheikh, E. P. Simoncelli, "Image
// quality assessment: from error visibility to structural similarity",
// IEEE Trans. Image Processing 13(4), 2004: an 11 x 11 Gaussian window of
// sigma 1.5 (normalised to sum 1), C1 = (0.01 L)^2, C2 = (0.03 L)^2 with
// L = 255, the mean of the SSIM map over the positions where the window
// lies inside the picture.
// MS-SSIM: Z. Wang, E. P. Simoncelli, A. C. Bovik, "Multi-scale structural
// similarity for image quality assessment", 37th Asilomar Conference,
// 2003: five scales, each the one before averaged over 2 x 2 and halved,
// the mean contrast-structure term of scales 1 .. 4 and the mean SSIM of
// scale 5, raised to the weights 0.0448, 0.2856, 0.3001, 0.2363, 0.1333.
// What is done for small pictures and negative terms: src/metrics/README.md.
#include "metrics/ssim.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "platform/parallel.h"

namespace {

constexpr int kTaps = kSsimWindow;
constexpr double kC1 = (0.01 * 255) * (0.01 * 255);
constexpr double kC2 = (0.03 * 255) * (0.03 * 255);
constexpr std::array<double, kMsSsimScales> kWeights = {0.0448, 0.2856, 0.3001, 0.2363, 0.1333};

// The window's one-dimensional taps: the 2-D window is their product.
std::array<double, kTaps> GaussianTaps() {
  std::array<double, kTaps> g{};
  double sum = 0;
  constexpr int kCentre = kTaps / 2;
  for (int i = 0; i < kTaps; ++i) {
    const double d = i - kCentre;
    g[static_cast<std::size_t>(i)] = std::exp(-d * d / (2 * 1.5 * 1.5));
    sum += g[static_cast<std::size_t>(i)];
  }
  for (double& v : g) v /= sum;
  return g;
}

const std::array<double, kTaps> kGauss = GaussianTaps();

std::size_t Size(int n) { return static_cast<std::size_t>(n); }

}  // namespace

int MsSsimScales(int width, int height) {
  int scales = 0;
  while (scales < kMsSsimScales && width >= kSsimWindow && height >= kSsimWindow) {
    ++scales;
    width = width / 2 + width % 2;
    height = height / 2 + height % 2;
  }
  return scales;
}

// One scale's picture pair going through the window, rows in order. Each
// row is filtered across once (five sums: a, b, a^2, b^2, ab); each output
// row combines kTaps of them down. An output row's sums are in double, in
// column order, and the rows' in row order: no thread count changes them.
class ScaleStream {
 public:
  ScaleStream(int width, int height, int threads)
      : width_(width), height_(height), valid_(width - kTaps + 1), threads_(threads) {}

  int Width() const { return width_; }

  // The next `rows` rows of both pictures, Width() values each.
  void Add(const double* a, const double* b, int rows) {
    if (valid_ <= 0 || height_ < kTaps) {
      rows_in_ += rows;
      return;
    }
    const std::size_t first = across_.size();
    across_.resize(first + Size(rows));
    ParallelFor(Size(rows), ThreadsFor(rows), [&](std::size_t i) {
      across_[first + i] = Across(a + i * Size(width_), b + i * Size(width_));
    });
    rows_in_ += rows;
    // Output rows whose window's last row is in: [rows_out_, rows_in_ - kTaps].
    const int end = rows_in_ - kTaps + 1;
    if (end <= rows_out_) return;
    const int count = end - rows_out_;
    std::vector<std::array<double, 2>> sums(Size(count));
    ParallelFor(Size(count), ThreadsFor(count),
                [&](std::size_t i) { sums[i] = Down(static_cast<int>(i)); });
    for (const auto& s : sums) {
      ssim_sum_ += s[0];
      cs_sum_ += s[1];
    }
    rows_out_ = end;
    across_.erase(across_.begin(), across_.begin() + count);
  }

  // The threads for `rows` rows: one where starting more would cost more
  // than they save.
  int ThreadsFor(int rows) const {
    constexpr double kLeastWork = 1 << 16;  // pixels a batch, about 1 ms of work
    return static_cast<double>(rows) * width_ < kLeastWork ? 1 : threads_;
  }

  // The mean SSIM and the mean contrast-structure term over the valid area.
  double MeanSsim() const { return ssim_sum_ / Area(); }
  double MeanCs() const { return cs_sum_ / Area(); }

 private:
  double Area() const { return static_cast<double>(valid_) * (height_ - kTaps + 1); }

  // The five sums across one row at each valid column, one after another.
  std::vector<double> Across(const double* a, const double* b) const {
    std::vector<double> out(5 * Size(valid_));
    double* ma = out.data();
    double* mb = ma + valid_;
    double* maa = mb + valid_;
    double* mbb = maa + valid_;
    double* mab = mbb + valid_;
    for (int x = 0; x < valid_; ++x) {
      double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
      for (int k = 0; k < kTaps; ++k) {
        const double g = kGauss[Size(k)], va = a[x + k], vb = b[x + k];
        sa += g * va;
        sb += g * vb;
        saa += g * (va * va);
        sbb += g * (vb * vb);
        sab += g * (va * vb);
      }
      ma[x] = sa;
      mb[x] = sb;
      maa[x] = saa;
      mbb[x] = sbb;
      mab[x] = sab;
    }
    return out;
  }

  // Output row `i` of those held (its window starts at across_[i]): the
  // sums of its SSIM and contrast-structure terms.
  std::array<double, 2> Down(int i) const {
    std::vector<double> m(5 * Size(valid_), 0.0);
    for (int k = 0; k < kTaps; ++k) {
      const double g = kGauss[Size(k)];
      const std::vector<double>& row = across_[Size(i + k)];
      for (std::size_t x = 0; x < m.size(); ++x) m[x] += g * row[x];
    }
    const double* ma = m.data();
    const double* mb = ma + valid_;
    const double* maa = mb + valid_;
    const double* mbb = maa + valid_;
    const double* mab = mbb + valid_;
    double ssim = 0, cs = 0;
    for (int x = 0; x < valid_; ++x) {
      const double mu_a = ma[x], mu_b = mb[x];
      const double var_a = maa[x] - mu_a * mu_a, var_b = mbb[x] - mu_b * mu_b,
                   cov = mab[x] - mu_a * mu_b;
      const double c = (2 * cov + kC2) / (var_a + var_b + kC2);
      ssim += (2 * mu_a * mu_b + kC1) / (mu_a * mu_a + mu_b * mu_b + kC1) * c;
      cs += c;
    }
    return {ssim, cs};
  }

  int width_, height_, valid_, threads_;
  int rows_in_ = 0, rows_out_ = 0;
  std::vector<std::vector<double>> across_;  // rows rows_out_ .. rows_in_ - 1
  double ssim_sum_ = 0, cs_sum_ = 0;
};

struct SimilarityStream::Scales {
  int width, height, threads, count;
  // Rows of both pictures not yet fed, up to `batch` of them: each batch
  // is shared out over the threads once.
  std::vector<std::uint8_t> waiting_a, waiting_b;
  int waiting = 0, batch = 0;
  std::vector<ScaleStream> scale;
  // Per scale but the last: a row of each picture waiting for its pair.
  std::vector<std::vector<double>> held_a, held_b;
  bool done = false;

  // Rows for scale s; their 2 x 2 means go on to scale s + 1.
  void Feed(std::size_t s, const double* a, const double* b, int rows) {
    scale[s].Add(a, b, rows);
    if (s + 1 >= scale.size()) return;
    const int w = scale[s].Width(), half = w / 2 + w % 2;
    std::vector<double> next_a, next_b;
    std::vector<double>& pa = held_a[s];
    std::vector<double>& pb = held_b[s];
    for (int r = 0; r < rows; ++r) {
      const double* ra = a + Size(r) * Size(w);
      const double* rb = b + Size(r) * Size(w);
      if (pa.empty()) {
        pa.assign(ra, ra + w);
        pb.assign(rb, rb + w);
        continue;
      }
      Halve(pa.data(), ra, w, half, next_a);
      Halve(pb.data(), rb, w, half, next_b);
      pa.clear();
      pb.clear();
    }
    if (!next_a.empty()) {
      Feed(s + 1, next_a.data(), next_b.data(), static_cast<int>(next_a.size() / Size(half)));
    }
  }

  // The 2 x 2 means of rows top and bottom (w values each) appended to
  // `out`, the last column repeated when w is odd.
  static void Halve(const double* top, const double* bottom, int w, int half,
                    std::vector<double>& out) {
    for (int x = 0; x < half; ++x) {
      const int l = 2 * x, r = std::min(l + 1, w - 1);
      out.push_back((top[l] + top[r] + bottom[l] + bottom[r]) / 4);
    }
  }

  void FeedWaiting() {
    if (waiting == 0) return;
    const std::vector<double> a(waiting_a.begin(), waiting_a.end()),
        b(waiting_b.begin(), waiting_b.end());
    Feed(0, a.data(), b.data(), waiting);
    waiting_a.clear();
    waiting_b.clear();
    waiting = 0;
  }

  // A scale's last row waiting for its pair (an odd height) is paired
  // with itself, scale by scale from the top.
  void Finish() {
    FeedWaiting();
    for (std::size_t s = 0; s + 1 < scale.size(); ++s) {
      if (held_a[s].empty()) continue;
      const int w = scale[s].Width(), half = w / 2 + w % 2;
      std::vector<double> a, b;
      Halve(held_a[s].data(), held_a[s].data(), w, half, a);
      Halve(held_b[s].data(), held_b[s].data(), w, half, b);
      held_a[s].clear();
      held_b[s].clear();
      Feed(s + 1, a.data(), b.data(), 1);
    }
  }
};

SimilarityStream::SimilarityStream(int width, int height, int threads, int batch)
    : scales_(std::make_unique<Scales>()) {
  Scales& s = *scales_;
  s.width = width;
  s.height = height;
  s.threads = threads;
  s.count = std::max(1, MsSsimScales(width, height));
  int w = width, h = height;
  for (int i = 0; i < s.count; ++i) {
    s.scale.emplace_back(w, h, threads);
    w = w / 2 + w % 2;
    h = h / 2 + h % 2;
  }
  // About 56 bytes a pixel are held for each row of a batch.
  constexpr int kBatchPixels = 1 << 20;
  s.batch = batch > 0 ? batch : std::clamp(kBatchPixels / width, 16, 512);
  s.held_a.resize(Size(s.count));
  s.held_b.resize(Size(s.count));
}

SimilarityStream::~SimilarityStream() = default;
SimilarityStream::SimilarityStream(SimilarityStream&&) noexcept = default;
SimilarityStream& SimilarityStream::operator=(SimilarityStream&&) noexcept = default;

void SimilarityStream::Add(const std::uint8_t* a, const std::uint8_t* b, int rows) {
  Scales& s = *scales_;
  const std::size_t width = Size(s.width);
  while (rows > 0) {
    const int take = std::min(rows, s.batch - s.waiting);
    const std::size_t n = Size(take) * width;
    s.waiting_a.insert(s.waiting_a.end(), a, a + n);
    s.waiting_b.insert(s.waiting_b.end(), b, b + n);
    s.waiting += take;
    a += n;
    b += n;
    rows -= take;
    if (s.waiting == s.batch) s.FeedWaiting();
  }
}

Similarity SimilarityStream::Result() {
  Scales& s = *scales_;
  if (!s.done) {
    s.Finish();
    s.done = true;
  }
  Similarity out;
  const int count = MsSsimScales(s.width, s.height);
  if (count == 0) return out;
  out.ssim = s.scale[0].MeanSsim();
  double weight_sum = 0;
  for (int i = 0; i < count; ++i) weight_sum += kWeights[Size(i)];
  if (count == kMsSsimScales) weight_sum = 1;  // the published weights as they are
  double ms = 1;
  for (int i = 0; i < count; ++i) {
    const double term = i + 1 < count ? s.scale[Size(i)].MeanCs() : s.scale[Size(i)].MeanSsim();
    ms *= std::pow(std::max(0.0, term), kWeights[Size(i)] / weight_sum);
  }
  out.ms_ssim = ms;
  return out;
}

Similarity MeasureSimilarity(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                             int width, int height, int threads) {
  SimilarityStream stream(width, height, threads);
  stream.Add(a.data(), b.data(), height);
  return stream.Result();
}

void SimilaritySums::Add(const Similarity& s, double pixels) {
  pixels_ += pixels;
  ssim_ += s.ssim * pixels;
  ms_ssim_ += s.ms_ssim * pixels;
}

void SimilaritySums::Merge(const SimilaritySums& other) {
  pixels_ += other.pixels_;
  ssim_ += other.ssim_;
  ms_ssim_ += other.ms_ssim_;
}

Similarity SimilaritySums::Result() const {
  Similarity s;
  if (pixels_ > 0) {
    s.ssim = ssim_ / pixels_;
    s.ms_ssim = ms_ssim_ / pixels_;
  }
  return s;
}

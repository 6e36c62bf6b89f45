#include "vq/leaf_match.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

#if CBGEN_HAVE_AVX2
#include <immintrin.h>
#endif

namespace {

// How far a leaf's bound is lowered below the best product found, to
// cover every rounding of the products and of the bounds (README.md).
constexpr float kBoundMargin = 1e-4f;

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Cuts `members` (neuron numbers) into leaves of up to kLeafNeurons,
// appended to *leaves: a set of more is halved (the first half a whole
// number of leaves) across the component where its neurons spread
// furthest. A whole number of leaves halves into whole numbers, so only
// one leaf is short.
void CutIntoLeaves(std::span<const Neuron> neurons, std::vector<int> members,
                   std::vector<std::vector<int>>* leaves) {
  if (members.size() <= static_cast<std::size_t>(kLeafNeurons)) {
    leaves->push_back(std::move(members));
    return;
  }
  const auto at = [&](int k) -> const Neuron& { return neurons[static_cast<std::size_t>(k)]; };
  std::size_t widest = 0;
  float widest_spread = -1;
  for (std::size_t j = 0; j < 5; ++j) {
    float low = at(members[0])[j], high = low;
    for (const int k : members) {
      low = std::min(low, at(k)[j]);
      high = std::max(high, at(k)[j]);
    }
    if (high - low > widest_spread) widest_spread = high - low, widest = j;
  }
  std::stable_sort(members.begin(), members.end(),
                   [&](int a, int b) { return at(a)[widest] < at(b)[widest]; });
  const auto half = static_cast<std::ptrdiff_t>((members.size() / 2 + kLeafNeurons - 1) /
                                                kLeafNeurons * kLeafNeurons);
  CutIntoLeaves(neurons, std::vector<int>(members.begin(), members.begin() + half), leaves);
  CutIntoLeaves(neurons, std::vector<int>(members.begin() + half, members.end()), leaves);
}

// The float nearest v, or the next above it when that is below.
float FloatAbove(double v) {
  const auto f = static_cast<float>(v);
  return static_cast<double>(f) >= v ? f : std::nextafter(f, kInfinity);
}

float SquaredLength(const float* X) {
  float x2 = 0;
  for (int j = 0; j < 5; ++j) x2 += X[j] * X[j];
  return x2;
}

// How much nearer than its radius a leaf's centre must come to the block
// vector (of squared length x2) to hold a neuron whose product reaches
// `best` - the margin: a neuron w of a leaf of centre c and radius r lies
// at least |c - X| - r from X, so its product with X, (|w|^2 + |X|^2 -
// |w - X|^2) / 2, falls below that where |c - X| > r + reach.
float Reach(float length2, float x2, float best) {
  const float reach2 = length2 + x2 - 2 * (best - kBoundMargin);
  return reach2 > 0 ? std::sqrt(reach2) : 0.0f;
}

}  // namespace

bool LeafTable::Holds(std::span<const Neuron> neurons) {
  if (neurons.size() < kLeastLeafNeurons) return false;
  for (const Neuron& w : neurons) {
    double length2 = 0;
    for (const float v : w) {
      if (!std::isfinite(v)) return false;
      length2 += static_cast<double>(v) * v;
    }
    if (length2 > 4) return false;
  }
  return true;
}

void LeafTable::Free::operator()(float* p) const { std::free(p); }

LeafTable::LeafTable(std::span<const Neuron> neurons) {
  std::vector<int> all(neurons.size());
  for (std::size_t k = 0; k < all.size(); ++k) all[k] = static_cast<int>(k);
  std::vector<std::vector<int>> leaf;
  CutIntoLeaves(neurons, std::move(all), &leaf);
  leaves_ = static_cast<int>(leaf.size());
  stride_ = (leaves_ + 7) / 8 * 8;
  const auto stride = static_cast<std::size_t>(stride_);
  const std::size_t weights = leaf.size() * kLeafWeights;
  weight_.reset(static_cast<float*>(std::aligned_alloc(32, weights * sizeof(float))));
  if (weight_ == nullptr) throw std::bad_alloc();
  std::fill(weight_.get(), weight_.get() + weights, std::numeric_limits<float>::quiet_NaN());
  number_.assign(leaf.size() * kLeafNeurons, -1);
  centre_.assign(5 * stride, 1e6f);
  centre2_.assign(stride, 5e12f);
  radius_.assign(stride, 0);
  double length2 = 0;
  for (std::size_t l = 0; l < leaf.size(); ++l) {
    double sum[5] = {};
    for (std::size_t i = 0; i < leaf[l].size(); ++i) {
      const Neuron& w = neurons[static_cast<std::size_t>(leaf[l][i])];
      number_[l * kLeafNeurons + i] = leaf[l][i];
      for (std::size_t j = 0; j < 5; ++j) {
        weight_[l * kLeafWeights + j * kLeafNeurons + i] = w[j];
        sum[j] += w[j];
      }
    }
    float* centre = centre_.data() + l;
    double centre2 = 0;
    for (std::size_t j = 0; j < 5; ++j) {
      centre[j * stride] = static_cast<float>(sum[j] / static_cast<double>(leaf[l].size()));
      centre2 += static_cast<double>(centre[j * stride]) * centre[j * stride];
    }
    centre2_[l] = static_cast<float>(centre2);
    double radius2 = 0;
    for (const int k : leaf[l]) {
      double d2 = 0, w2 = 0;
      for (std::size_t j = 0; j < 5; ++j) {
        const double v = neurons[static_cast<std::size_t>(k)][j];
        const double d = v - static_cast<double>(centre[j * stride]);
        d2 += d * d;
        w2 += v * v;
      }
      radius2 = std::max(radius2, d2);
      length2 = std::max(length2, w2);
    }
    radius_[l] = FloatAbove(std::sqrt(radius2) * (1 + 1e-6));
  }
  length2_ = FloatAbove(length2 * (1 + 1e-6));
}

// Each leaf l's squared distance from X less |X|^2, |c|^2 - 2 c.X, is
// centre2_[l] + sum of c_j x (-2 x_j), fused in component order; a leaf is
// within reach where that is at most (r + reach)^2 - |X|^2.
int LeafMatchPlain(const LeafTable& t, const float* X) {
  const auto stride = static_cast<std::size_t>(t.stride_);
  const float* c = t.centre_.data();
  float twice[5];
  for (int j = 0; j < 5; ++j) twice[j] = -2 * X[j];
  thread_local std::vector<float> term;
  term.resize(stride);
  std::size_t nearest = 0;
  float least = kInfinity;
  for (std::size_t l = 0; l < stride; ++l) {
    float v = t.centre2_[l];
    for (std::size_t j = 0; j < 5; ++j) v = std::fma(c[j * stride + l], twice[j], v);
    term[l] = v;
    if (v < least) least = v, nearest = l;
  }
  SearchResult best;
  int number = -1;
  const auto weigh = [&](std::size_t l) {
    const float* weight = t.weight_.get() + l * LeafTable::kLeafWeights;
    for (std::size_t i = 0; i < kLeafNeurons; ++i) {
      float w[5];
      for (std::size_t j = 0; j < 5; ++j) w[j] = weight[j * kLeafNeurons + i];
      const float value = DotProduct(w, X);
      const int n = t.number_[l * kLeafNeurons + i];
      if (value >= -kInfinity && Beats(value, n, best.value, number)) {
        best.value = value;
        number = n;
      }
    }
  };
  weigh(nearest);
  const float x2 = SquaredLength(X);
  const float reach = Reach(t.length2_, x2, best.value);
  for (std::size_t l = 0; l < stride; ++l) {
    const float r = t.radius_[l] + reach;
    if (l != nearest && term[l] <= r * r - x2) weigh(l);
  }
  return number;
}

#if CBGEN_HAVE_AVX2
namespace {

// For each set of lanes (a mask of 8 bits), the lanes in order.
constexpr std::array<std::array<std::uint8_t, 8>, 256> kLanesOf = [] {
  std::array<std::array<std::uint8_t, 8>, 256> lanes{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    std::size_t n = 0;
    for (std::uint8_t lane = 0; lane < 8; ++lane) {
      if (mask >> lane & 1) lanes[mask][n++] = lane;
    }
  }
  return lanes;
}();

// The products of a leaf's 8 neurons (`w` its weights): DotProduct lane
// by lane.
__attribute__((target("avx2,fma"), always_inline)) inline __m256 Products(const float* w,
                                                                          const __m256* x) {
  __m256 v = _mm256_fmadd_ps(_mm256_load_ps(w), x[0], _mm256_setzero_ps());
  v = _mm256_fmadd_ps(_mm256_load_ps(w + 8), x[1], v);
  v = _mm256_fmadd_ps(_mm256_load_ps(w + 16), x[2], v);
  v = _mm256_fmadd_ps(_mm256_load_ps(w + 24), x[3], v);
  return _mm256_fmadd_ps(_mm256_load_ps(w + 32), x[4], v);
}

// The largest of m's lanes (none of them NaN).
__attribute__((target("avx2,fma"), always_inline)) inline float Largest(__m256 m) {
  __m128 h = _mm_max_ps(_mm256_castps256_ps128(m), _mm256_extractf128_ps(m, 1));
  h = _mm_max_ps(h, _mm_movehl_ps(h, h));
  h = _mm_max_ss(h, _mm_shuffle_ps(h, h, 1));
  return _mm_cvtss_f32(h);
}

// The terms of the 8 leaves at l (LeafMatchPlain's), stored at term + l.
__attribute__((target("avx2,fma"), always_inline)) inline __m256 Terms(const float* centre2,
                                                                       const float* c,
                                                                       std::size_t stride,
                                                                       const __m256* twice,
                                                                       std::size_t l, float* term) {
  __m256 v = _mm256_loadu_ps(centre2 + l);
  for (std::size_t j = 0; j < 5; ++j)
    v = _mm256_fmadd_ps(_mm256_loadu_ps(c + j * stride + l), twice[j], v);
  _mm256_storeu_ps(term + l, v);
  return v;
}

}  // namespace

__attribute__((target("avx2,fma"))) int LeafMatchAvx2(const LeafTable& t, const float* X) {
  const auto stride = static_cast<std::size_t>(t.stride_);
  const float* c = t.centre_.data();
  const __m256 twice[5] = {_mm256_set1_ps(-2 * X[0]), _mm256_set1_ps(-2 * X[1]),
                           _mm256_set1_ps(-2 * X[2]), _mm256_set1_ps(-2 * X[3]),
                           _mm256_set1_ps(-2 * X[4])};
  thread_local std::vector<float> term, values;
  thread_local std::vector<int> kept;
  term.resize(stride);
  // Lane by lane the least term and the first leaf holding it, over the
  // even blocks of 8 leaves and the odd ones apart (two chains, not one).
  const __m256 far = _mm256_set1_ps(kInfinity);
  __m256 least0 = far, least1 = far;
  __m256 at0 = _mm256_setzero_ps(), at1 = at0;
  __m256i at = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i eight = _mm256_set1_epi32(8);
  for (std::size_t l = 0; l < stride; l += 16) {
    const __m256 v = Terms(t.centre2_.data(), c, stride, twice, l, term.data());
    const __m256 less = _mm256_cmp_ps(v, least0, _CMP_LT_OQ);
    least0 = _mm256_blendv_ps(least0, v, less);
    at0 = _mm256_blendv_ps(at0, _mm256_castsi256_ps(at), less);
    at = _mm256_add_epi32(at, eight);
    // An odd count of blocks: the last odd one stays at infinity.
    const __m256 w =
        l + 8 < stride ? Terms(t.centre2_.data(), c, stride, twice, l + 8, term.data()) : far;
    const __m256 less1 = _mm256_cmp_ps(w, least1, _CMP_LT_OQ);
    least1 = _mm256_blendv_ps(least1, w, less1);
    at1 = _mm256_blendv_ps(at1, _mm256_castsi256_ps(at), less1);
    at = _mm256_add_epi32(at, eight);
  }
  alignas(32) float lane_least[16];
  alignas(32) int lane_at[16];
  _mm256_store_ps(lane_least, least0);
  _mm256_store_ps(lane_least + 8, least1);
  _mm256_store_ps(reinterpret_cast<float*>(lane_at), at0);
  _mm256_store_ps(reinterpret_cast<float*>(lane_at + 8), at1);
  int nearest = lane_at[0];
  for (int i = 1; i < 16; ++i) {
    if (lane_least[i] < lane_least[0] || (lane_least[i] == lane_least[0] && lane_at[i] < nearest)) {
      lane_least[0] = lane_least[i];
      nearest = lane_at[i];
    }
  }
  const __m256 x[5] = {_mm256_set1_ps(X[0]), _mm256_set1_ps(X[1]), _mm256_set1_ps(X[2]),
                       _mm256_set1_ps(X[3]), _mm256_set1_ps(X[4])};
  const float* weight = t.weight_.get();
  const int* numbers = t.number_.data();
  // The nearest leaf's products (a NaN, past a short leaf's neurons, is
  // passed over by the maximum, which keeps its second operand then).
  const __m256 own = Products(weight + nearest * LeafTable::kLeafWeights, x);
  __m256 largest = _mm256_max_ps(own, _mm256_set1_ps(-kInfinity));
  const float x2 = SquaredLength(X);
  const float reach = Reach(t.length2_, x2, Largest(largest));
  // The leaves within reach, their numbers packed.
  kept.resize(stride + 8);
  std::size_t n = 0;
  const __m256 r = _mm256_set1_ps(reach), x2s = _mm256_set1_ps(x2);
  for (std::size_t l = 0; l < stride; l += 8) {
    __m256 limit = _mm256_add_ps(_mm256_loadu_ps(t.radius_.data() + l), r);
    limit = _mm256_sub_ps(_mm256_mul_ps(limit, limit), x2s);
    auto in = static_cast<unsigned>(
        _mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(term.data() + l), limit, _CMP_LE_OQ)));
    const auto skip = static_cast<std::size_t>(nearest) - l;
    if (skip < 8) in &= ~(1u << skip);
    const __m256i lanes = _mm256_cvtepu8_epi32(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kLanesOf[in].data())));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(kept.data() + n),
                        _mm256_add_epi32(lanes, _mm256_set1_epi32(static_cast<int>(l))));
    n += static_cast<std::size_t>(__builtin_popcount(in));
  }
  // Their products kept, after the nearest leaf's, and the largest of all.
  values.resize(8 * (n + 1));
  _mm256_storeu_ps(values.data(), own);
  for (std::size_t i = 0; i < n; ++i) {
    const __m256 v = Products(weight + kept[i] * LeafTable::kLeafWeights, x);
    _mm256_storeu_ps(values.data() + 8 * (i + 1), v);
    largest = _mm256_max_ps(v, largest);
  }
  const __m256 target = _mm256_set1_ps(Largest(largest));
  // Of the products equal to it, the highest number.
  int number = -1;
  for (std::size_t i = 0; i <= n; ++i) {
    auto equal = static_cast<unsigned>(_mm256_movemask_ps(
        _mm256_cmp_ps(_mm256_loadu_ps(values.data() + 8 * i), target, _CMP_EQ_OQ)));
    const int base = (i == 0 ? nearest : kept[i - 1]) * kLeafNeurons;
    for (; equal != 0; equal &= equal - 1)
      number = std::max(number, numbers[base + __builtin_ctz(equal)]);
  }
  return number;
}
#else
int LeafMatchAvx2(const LeafTable&, const float*) { std::abort(); }
#endif

LeafMatchFunction ChosenLeafMatch() {
  static const LeafMatchFunction chosen = Avx2Available() ? LeafMatchAvx2 : LeafMatchPlain;
  return chosen;
}

// The AVX2 + FMA search kernel. Only this file is compiled for those units,
// and only ChosenSearch() decides to call it.
//
// Each range is searched by itself and its winner weighed against the
// best of the ranges before by the winner rule, which gives the winner of
// them all (the rule picks the largest value, and of those the highest
// number: one neuron). Up to 32 positions take one pass. Beyond, two
// passes: the first computes every dot product (exactly as the scalar loop
// does, lane by lane) and keeps the largest value, starting from the
// threshold; the second looks again at the products holding that value
// and picks, among their neurons, the highest number. Up to 256 positions
// the products are kept and every block of them is looked at again; up to
// 2,048 they are kept, with the lane-wise maximum of each group of 32
// neurons, and only the groups holding the value are looked at again;
// beyond, those groups' products are computed again. NaN values are passed
// over by the maximum (which keeps its second operand when either is NaN)
// and are equal to nothing.
#include <immintrin.h>

#include <vector>

#include "codebook/search.h"

namespace {

constexpr int kGroup = 32;
// Up to this many positions a range is searched in one pass.
constexpr int kFew = 32;
// Up to this many positions a range's products are kept, and each block
// of them looked at again.
constexpr int kFlat = 256;
// Up to this many positions a range's products are kept on the stack (8
// KB) between the passes.
constexpr int kKept = 2048;

struct alignas(32) Lanes {
  float v[8];
};

// The table's columns, copied out of it once a search, by value: the
// vector stores of a search may alias anything, and would otherwise make
// every dot product load the columns' addresses again.
struct Columns {
  const float* w0;
  const float* w1;
  const float* w2;
  const float* w3;
  const float* w4;
  const int* number;
  explicit Columns(const SearchTable& t)
      : w0(t.w[0]), w1(t.w[1]), w2(t.w[2]), w3(t.w[3]), w4(t.w[4]), number(t.number) {}
};

// The best so far over the ranges searched.
struct Best {
  SearchResult r;
  int number = -1;  // the winner's number
  void Weigh(int p, float value, int n) {
    if (Beats(value, n, r.value, number)) {
      r.position = p;
      r.value = value;
      number = n;
    }
  }
};

// The dot products of the 8 neurons at k.
__attribute__((target("avx2,fma"))) inline __m256 Dots(const Columns t, const __m256* x_norm,
                                                       int k) {
  __m256 v = _mm256_fmadd_ps(_mm256_load_ps(t.w0 + k), x_norm[0], _mm256_setzero_ps());
  v = _mm256_fmadd_ps(_mm256_load_ps(t.w1 + k), x_norm[1], v);
  v = _mm256_fmadd_ps(_mm256_load_ps(t.w2 + k), x_norm[2], v);
  v = _mm256_fmadd_ps(_mm256_load_ps(t.w3 + k), x_norm[3], v);
  v = _mm256_fmadd_ps(_mm256_load_ps(t.w4 + k), x_norm[4], v);
  return v;
}

// The horizontal maximum of m (a NaN threshold in it stays NaN).
__attribute__((target("avx2,fma"))) inline float Largest(__m256 m) {
  __m128 h = _mm_max_ps(_mm256_castps256_ps128(m), _mm256_extractf128_ps(m, 1));
  h = _mm_max_ps(h, _mm_movehl_ps(h, h));
  h = _mm_max_ss(h, _mm_shuffle_ps(h, h, 1));
  return _mm_cvtss_f32(h);
}

// Of the 8 products `values` of the neurons at k, those equal to `target`
// weighed by the winner rule: the highest number wins.
__attribute__((target("avx2,fma"), always_inline)) inline void PickEqual(const Columns& c,
                                                                         __m256 values, int k,
                                                                         __m256 target, int* winner,
                                                                         int* number) {
  auto equal = static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(values, target, _CMP_EQ_OQ)));
  for (; equal != 0; equal &= equal - 1) {
    const int p = k + __builtin_ctz(equal);
    if (c.number[p] > *number) {
      *winner = p;
      *number = c.number[p];
    }
  }
}

// The products of the 8 neurons at k kept from the first pass, the
// product of position k at k - begin.
struct KeptProducts {
  const float* values;
  int begin;
  __attribute__((target("avx2,fma"), always_inline)) __m256 operator()(int k) const {
    return _mm256_load_ps(values + (k - begin));
  }
};

// The products of the 8 neurons at k computed again.
struct ProductsAgain {
  Columns c;
  const __m256* x_norm;
  __attribute__((target("avx2,fma"), always_inline)) __m256 operator()(int k) const {
    return Dots(c, x_norm, k);
  }
};

// The second pass over groups of kGroup positions: of the groups whose
// lane-wise maximum (group_max, a group a slot) holds the largest of `m`,
// the neuron of the highest number among the products equal to it, with
// its number; -1 when none is (a NaN threshold).
template <typename Products>
__attribute__((target("avx2,fma"), always_inline)) inline int PickInGroups(
    const Columns& c, const Lanes* group_max, PositionRange range, __m256 m, Products products,
    int* number) {
  const __m256 target = _mm256_set1_ps(Largest(m));
  int winner = -1;
  *number = -1;
  std::size_t g = 0;
  for (int k0 = range.begin; k0 < range.end; k0 += kGroup, ++g) {
    if (_mm256_movemask_ps(_mm256_cmp_ps(_mm256_load_ps(group_max[g].v), target, _CMP_EQ_OQ)) == 0)
      continue;
    for (int k = k0; k < range.end && k < k0 + kGroup; k += 8)
      PickEqual(c, products(k), k, target, &winner, number);
  }
  return winner;
}

// A few positions: one pass, each block's values that reach the threshold
// weighed in turn as the scalar loop does.
__attribute__((target("avx2,fma"), always_inline)) inline void SearchFew(const Columns& t,
                                                                         PositionRange range,
                                                                         const __m256* x_norm,
                                                                         __m256 bar, Best* best) {
  for (int k = range.begin; k < range.end; k += 8) {
    const __m256 v = Dots(t, x_norm, k);
    auto reach = static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(v, bar, _CMP_GE_OQ)));
    if (reach == 0) continue;
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, v);
    for (; reach != 0; reach &= reach - 1) {
      const int lane = __builtin_ctz(reach), p = k + lane;
      best->Weigh(p, lanes[lane], t.number[p]);
    }
  }
}

// Up to kFlat positions in two passes, the products kept between them and
// every block of them looked at again.
__attribute__((target("avx2,fma"), always_inline)) inline void SearchFlat(const Columns& c,
                                                                          PositionRange range,
                                                                          const __m256* x_norm,
                                                                          __m256 bar, Best* best) {
  alignas(32) float values[kFlat];  // the product of position k at k - range.begin
  const int begin = range.begin, end = range.end;
  // From the threshold, never from a product: a NaN there would stick.
  // (Two maxima, of the even blocks and the odd ones, side by side.)
  __m256 m = bar, odd = bar;
  int k = begin;
  for (; k + 8 < end; k += 16) {
    const __m256 v = Dots(c, x_norm, k), w = Dots(c, x_norm, k + 8);
    _mm256_store_ps(values + (k - begin), v);
    _mm256_store_ps(values + (k + 8 - begin), w);
    m = _mm256_max_ps(v, m);
    odd = _mm256_max_ps(w, odd);
  }
  if (k < end) {
    const __m256 v = Dots(c, x_norm, k);
    _mm256_store_ps(values + (k - begin), v);
    m = _mm256_max_ps(v, m);
  }
  const __m256 target = _mm256_set1_ps(Largest(_mm256_max_ps(odd, m)));
  int winner = -1, number = -1;
  for (k = begin; k < end; k += 8)
    PickEqual(c, _mm256_load_ps(values + (k - begin)), k, target, &winner, &number);
  if (winner >= 0) best->Weigh(winner, values[winner - begin], number);
}

// Up to kKept positions in two passes, the products kept between them.
__attribute__((target("avx2,fma"), always_inline)) inline void SearchKept(const Columns& c,
                                                                          PositionRange range,
                                                                          const __m256* x_norm,
                                                                          __m256 bar, Best* best) {
  alignas(32) float values[kKept];  // the product of position k at k - range.begin
  Lanes group_max[kKept / kGroup];
  const int begin = range.begin, end = range.end;
  __m256 m = bar;
  int g = 0;
  for (int k = begin; k < end; k += kGroup, ++g) {
    float* const out = values + (k - begin);
    // From the threshold, never from a product: a NaN there would stick.
    __m256 v = Dots(c, x_norm, k);
    _mm256_store_ps(out, v);
    __m256 top = _mm256_max_ps(v, bar);
    if (k + kGroup <= end) {
      v = Dots(c, x_norm, k + 8);
      _mm256_store_ps(out + 8, v);
      top = _mm256_max_ps(v, top);
      v = Dots(c, x_norm, k + 16);
      _mm256_store_ps(out + 16, v);
      top = _mm256_max_ps(v, top);
      v = Dots(c, x_norm, k + 24);
      _mm256_store_ps(out + 24, v);
      top = _mm256_max_ps(v, top);
    } else {
      for (int b = 8; k + b < end; b += 8) {
        v = Dots(c, x_norm, k + b);
        _mm256_store_ps(out + b, v);
        top = _mm256_max_ps(v, top);
      }
    }
    _mm256_store_ps(group_max[g].v, top);
    m = _mm256_max_ps(top, m);
  }
  int number = -1;
  const int winner = PickInGroups(c, group_max, range, m, KeptProducts{values, begin}, &number);
  // The winner's own product: equal to the largest, but possibly the
  // other zero.
  if (winner >= 0) best->Weigh(winner, values[winner - begin], number);
}

// More positions: the groups' maxima in a buffer of the thread's own, the
// products of the groups holding the largest value computed again.
__attribute__((target("avx2,fma"), noinline)) void SearchMany(const Columns& c, PositionRange range,
                                                              const __m256* x_norm, __m256 bar,
                                                              const float* X_Norm, Best* best) {
  thread_local std::vector<Lanes> group_max;
  const int begin = range.begin, end = range.end;
  const auto groups = static_cast<std::size_t>((end - begin + kGroup - 1) / kGroup);
  if (group_max.size() < groups) group_max.resize(groups);
  __m256 m = bar;
  std::size_t g = 0;
  for (int k = begin; k < end; k += kGroup, ++g) {
    __m256 top = _mm256_max_ps(Dots(c, x_norm, k), bar);
    if (k + kGroup <= end) {
      top = _mm256_max_ps(Dots(c, x_norm, k + 8), top);
      top = _mm256_max_ps(Dots(c, x_norm, k + 16), top);
      top = _mm256_max_ps(Dots(c, x_norm, k + 24), top);
    } else {
      for (int b = k + 8; b < end; b += 8) top = _mm256_max_ps(Dots(c, x_norm, b), top);
    }
    _mm256_store_ps(group_max[g].v, top);
    m = _mm256_max_ps(top, m);
  }
  int number = -1;
  const int winner = PickInGroups(c, group_max.data(), range, m, ProductsAgain{c, x_norm}, &number);
  if (winner >= 0) {
    // The same products once more, for the winner alone.
    const float w[5] = {c.w0[winner], c.w1[winner], c.w2[winner], c.w3[winner], c.w4[winner]};
    best->Weigh(winner, DotProduct(w, X_Norm), number);
  }
}

}  // namespace

__attribute__((target("avx2,fma"))) SearchResult SearchAvx2(const SearchTable& table,
                                                            std::span<const PositionRange> ranges,
                                                            const float* X_Norm, float threshold) {
  const __m256 x_norm[5] = {_mm256_set1_ps(X_Norm[0]), _mm256_set1_ps(X_Norm[1]),
                            _mm256_set1_ps(X_Norm[2]), _mm256_set1_ps(X_Norm[3]),
                            _mm256_set1_ps(X_Norm[4])};
  const __m256 bar = _mm256_set1_ps(threshold);
  const Columns c(table);
  Best best;
  for (const PositionRange& range : ranges) {
    const int positions = range.end - range.begin;
    if (positions <= kFew) {
      SearchFew(c, range, x_norm, bar, &best);
    } else if (positions <= kFlat) {
      SearchFlat(c, range, x_norm, bar, &best);
    } else if (positions <= kKept) {
      SearchKept(c, range, x_norm, bar, &best);
    } else {
      SearchMany(c, range, x_norm, bar, X_Norm, &best);
    }
  }
  return best.r;
}

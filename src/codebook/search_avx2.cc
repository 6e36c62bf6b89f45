// The AVX2 + FMA search kernel. Only this file is compiled for those units,
// and only ChosenSearch() decides to call it.
//
// Up to 32 positions (a small table, or a narrow range) take one pass.
// Beyond, two passes: the first computes every dot product (exactly as the
// scalar loop does, lane by lane) and keeps the largest value, starting
// from the threshold, and the lane-wise maximum of each group of 32
// neurons; the second recomputes only the groups holding that value and
// picks, among the neurons holding it, the highest number. NaN values are
// passed over by the maximum (which keeps its second operand when either
// is NaN) and are equal to nothing.
#include <immintrin.h>

#include <vector>

#include "codebook/search.h"

namespace {

constexpr int kGroup = 32;
// Groups whose maxima a search keeps on the stack: cbgen's table of 2,400
// and some.
constexpr int kStackGroups = 96;

struct alignas(32) Lanes {
  float v[8];
};
// Up to this many positions are searched in one pass.
constexpr int kFew = 32;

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

// A few positions: one pass, each block's values that reach the threshold
// weighed in turn as the scalar loop does.
__attribute__((target("avx2,fma"))) SearchResult SearchFew(const Columns t,
                                                           std::span<const PositionRange> ranges,
                                                           const __m256* x_norm, float threshold) {
  SearchResult r;
  int best = -1;  // the winner's number
  const __m256 bar = _mm256_set1_ps(threshold);
  for (const PositionRange& range : ranges) {
    for (int k = range.begin; k < range.end; k += 8) {
      const __m256 v = Dots(t, x_norm, k);
      auto reach = static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(v, bar, _CMP_GE_OQ)));
      if (reach == 0) continue;
      alignas(32) float lanes[8];
      _mm256_store_ps(lanes, v);
      for (; reach != 0; reach &= reach - 1) {
        const int lane = __builtin_ctz(reach), p = k + lane;
        const float value = lanes[lane];
        if (Beats(value, t.number[p], r.value, best)) {
          r.position = p;
          r.value = value;
          best = t.number[p];
        }
      }
    }
  }
  return r;
}

}  // namespace

__attribute__((target("avx2,fma"))) SearchResult SearchAvx2(const SearchTable& table,
                                                            std::span<const PositionRange> ranges,
                                                            const float* X_Norm, float threshold) {
  const __m256 x_norm[5] = {_mm256_set1_ps(X_Norm[0]), _mm256_set1_ps(X_Norm[1]),
                            _mm256_set1_ps(X_Norm[2]), _mm256_set1_ps(X_Norm[3]),
                            _mm256_set1_ps(X_Norm[4])};
  int positions = 0;
  for (const PositionRange& range : ranges) positions += range.end - range.begin;
  const Columns c(table);
  if (positions <= kFew) return SearchFew(c, ranges, x_norm, threshold);
  // Each range in groups of 32 positions from its beginning (its last
  // group may be short), numbered in order over the ranges.
  // Each group's lane-wise maximum: on the stack for cbgen's tables (a
  // large frame would be probed page by page on every call), in a buffer
  // of the thread's own beyond. (Two ranges that do not start at a group's
  // boundary add a group each.)
  const int most = positions / kGroup + 2 + static_cast<int>(ranges.size());
  Lanes on_stack[kStackGroups];
  thread_local std::vector<Lanes> on_heap;
  if (most > kStackGroups && static_cast<int>(on_heap.size()) < most)
    on_heap.resize(static_cast<std::size_t>(most));
  Lanes* group_max = most > kStackGroups ? on_heap.data() : on_stack;
  const __m256 m0 = _mm256_set1_ps(threshold);
  __m256 m = m0;
  int groups = 0;
  for (const PositionRange& range : ranges) {
    const int end = range.end;
    for (int k = range.begin; k < end; k += kGroup, ++groups) {
      // From the threshold, never from a product: a NaN there would stick.
      __m256 g = _mm256_max_ps(Dots(c, x_norm, k), m0);
      if (k + kGroup <= end) {
        g = _mm256_max_ps(Dots(c, x_norm, k + 8), g);
        g = _mm256_max_ps(Dots(c, x_norm, k + 16), g);
        g = _mm256_max_ps(Dots(c, x_norm, k + 24), g);
      } else {
        for (int b = k + 8; b < end; b += 8) g = _mm256_max_ps(Dots(c, x_norm, b), g);
      }
      _mm256_store_ps(group_max[groups].v, g);
      m = _mm256_max_ps(g, m);
    }
  }
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, m);
  float largest = lanes[0];
  for (int i = 1; i < 8; ++i)
    largest = lanes[i] > largest ? lanes[i] : largest;  // a NaN threshold stays NaN

  SearchResult r;
  int best = -1;  // the winner's number
  const __m256 target = _mm256_set1_ps(largest);
  int g = 0;
  for (const PositionRange& range : ranges) {
    const int end = range.end;
    for (int k0 = range.begin; k0 < end; k0 += kGroup, ++g) {
      if (_mm256_movemask_ps(_mm256_cmp_ps(_mm256_load_ps(group_max[g].v), target, _CMP_EQ_OQ)) ==
          0) {
        continue;
      }
      for (int k = k0; k < end && k < k0 + kGroup; k += 8) {
        const __m256 v = Dots(c, x_norm, k);
        unsigned equal =
            static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(v, target, _CMP_EQ_OQ)));
        while (equal != 0) {
          const int p = k + __builtin_ctz(equal);
          equal &= equal - 1;
          if (Beats(largest, c.number[p], largest, best)) {
            r.position = p;
            best = c.number[p];
          }
        }
      }
    }
  }
  if (r.position >= 0) {
    // The same products once more, for the winner alone.
    float w[5];
    table.Get(r.position, w);
    r.value = DotProduct(w, X_Norm);
  }
  return r;
}

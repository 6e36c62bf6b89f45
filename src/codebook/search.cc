#include "codebook/search.h"

#include <cmath>
#include <cstdlib>
#include <limits>

void ClearTable(SearchTable& t) {
  for (auto& column : t.w) {
    for (float& v : column) v = std::numeric_limits<float>::quiet_NaN();
  }
  for (int p = 0; p < kMaxNeurons; ++p) t.number[p] = p;
}

SearchResult SearchScalar(const SearchTable& t, std::span<const PositionRange> ranges,
                          const float* X, float threshold) {
  return SearchScalarLoop(t, ranges, X, threshold);
}

#if CBGEN_HAVE_AVX2
bool Avx2Available() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"); }
#else
// Built without the AVX2 kernel (another CPU family, or CBGEN_SIMD off):
// it is never chosen, and a call can only be a mistake.
bool Avx2Available() { return false; }
SearchResult SearchAvx2(const SearchTable&, std::span<const PositionRange>, const float*, float) {
  std::abort();
}
#endif

SearchFunction ChosenSearch() {
  static const SearchFunction chosen = Avx2Available() ? SearchAvx2 : SearchScalar;
  return chosen;
}

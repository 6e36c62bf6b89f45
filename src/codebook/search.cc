#include "codebook/search.h"

#include <cmath>
#include <limits>

void ClearTable(SearchTable& t) {
  for (auto& column_of : t.w) {
    for (float& v : column_of) v = std::numeric_limits<float>::quiet_NaN();
  }
  for (int p = 0; p < kMaxNeurons; ++p) t.number[p] = p;
}

SearchResult SearchScalar(const SearchTable& t, int begin, int end, const float* X,
                          float threshold) {
  return SearchScalarLoop(t, begin, end, X, threshold);
}

bool Avx2Available() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"); }

SearchFunction ChosenSearch() {
  static const SearchFunction chosen = Avx2Available() ? SearchAvx2 : SearchScalar;
  return chosen;
}

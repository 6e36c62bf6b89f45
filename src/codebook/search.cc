#include "codebook/search.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

void SearchTable::Free::operator()(void* p) const { std::free(p); }

SearchTable::SearchTable(int neurons) : capacity_((std::max(neurons, 1) + 31) / 32 * 32) {
  const auto column = static_cast<std::size_t>(capacity_);
  // Five columns of floats and one of numbers, each a multiple of 64 bytes.
  void* block = std::aligned_alloc(64, 6 * column * sizeof(float));
  if (block == nullptr) throw std::bad_alloc();
  storage_.reset(block);
  auto* floats = static_cast<float*>(block);
  for (int j = 0; j < 5; ++j) {
    w[j] = floats + static_cast<std::size_t>(j) * column;
    for (std::size_t p = 0; p < column; ++p) w[j][p] = std::numeric_limits<float>::quiet_NaN();
  }
  number = reinterpret_cast<int*>(floats + 5 * column);
  for (int p = 0; p < capacity_; ++p) number[p] = p;
}

SearchResult SearchScalar(const SearchTable& t, std::span<const PositionRange> ranges,
                          const float* X_Norm, float threshold) {
  return SearchScalarLoop(t, ranges, X_Norm, threshold);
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

/*
 * Turns pixel components into unit vectors, one window at a time or in rows. Rows go through a
 * kernel picked once per process; the scalar one calls Normaliza_X per window and also finishes
 * the AVX2 kernel's leftover windows.
 */
#include "codebook/normalize.h"

#include <cmath>
#include <cstdlib>

namespace {

// The largest r with r * r <= v.
std::uint32_t IntegerSqrt(std::uint32_t v) {
  // A first guess that the loops settle, in 64 bits because (r + 1) squared no longer fits 32 bits
  // at r = 65535.
  auto r = static_cast<std::uint32_t>(std::sqrt(static_cast<double>(v)));
  while (static_cast<std::uint64_t>(r) * r > v) --r;
  while (static_cast<std::uint64_t>(r + 1) * (r + 1) <= v) ++r;
  return r;
}

// Sum of squares in 32-bit arithmetic, read as a signed number.
std::int32_t SumOfSquares(const std::uint16_t* x, int n) {
  std::uint32_t sum = 0;
  for (int i = 0; i < n; ++i) sum += static_cast<std::uint32_t>(x[i]) * x[i];
  return static_cast<std::int32_t>(sum);
}

}  // namespace

void Normaliza_X(std::uint16_t* x, float* X_Norm, std::uint8_t dim) {
  const auto M = static_cast<std::uint16_t>(std::sqrt(static_cast<double>(dim)) * 256.0);
  const std::int32_t Sum_X = SumOfSquares(x, dim);
  const auto radicand = static_cast<std::int32_t>(static_cast<std::uint32_t>(M) * M -
                                                  static_cast<std::uint32_t>(Sum_X));
  x[dim] = radicand < 0 ? 0 : static_cast<std::uint16_t>(IntegerSqrt(radicand));
  const std::int32_t Sum_Coord = SumOfSquares(x, dim + 1);
  // Rounded to float before the division, as in the AVX2 kernel; dividing by the unrounded double
  // could change result bits.
  const auto Mod_X = static_cast<float>(std::sqrt(static_cast<double>(Sum_Coord)));
  for (int i = 0; i <= dim; ++i) {
    X_Norm[i] = static_cast<float>(static_cast<double>(x[i]) / static_cast<double>(Mod_X));
  }
}

void NormalizeWindowsScalar(const std::uint16_t* raw, int n, float* X) {
  for (int k = 0; k < n; ++k) {
    // A copy, since Normaliza_X writes x[4] and raw[4 * k + 4] belongs to the next window.
    std::uint16_t x[5] = {raw[4 * k], raw[4 * k + 1], raw[4 * k + 2], raw[4 * k + 3], 0};
    Normaliza_X(x, X + 5 * k, 4);
  }
}

#if CBGEN_HAVE_AVX2
bool NormalizeWindowsAvx2Available() { return __builtin_cpu_supports("avx2"); }
#else
bool NormalizeWindowsAvx2Available() { return false; }
// Lets NormalizeWindows link; it is not chosen while availability is false.
void NormalizeWindowsAvx2(const std::uint16_t*, int, float*) { std::abort(); }
#endif

void NormalizeWindows(const std::uint16_t* raw, int n, float* X) {
  static const auto kernel =
      NormalizeWindowsAvx2Available() ? NormalizeWindowsAvx2 : NormalizeWindowsScalar;
  kernel(raw, n, X);
}

/*
 * Extends a vector of pixel components by one and scales it to unit length. The squares are summed
 * twice: over the raw components to find the extra one, then with it stored in x to get the
 * divisor.
 */
#include "codebook/normaliza.h"

#include <cmath>

namespace {

// The largest r with r * r <= v.
std::uint32_t RaizInteira(std::uint32_t v) {
  auto r = static_cast<std::uint32_t>(std::sqrt(static_cast<double>(v)));
  while (static_cast<std::uint64_t>(r) * r > v) --r;
  while (static_cast<std::uint64_t>(r + 1) * (r + 1) <= v) ++r;
  return r;
}

// Sum of squares in 32-bit arithmetic, read as a signed number.
std::int32_t SomaQuadrados(const std::uint16_t* x, int n) {
  std::uint32_t soma = 0;
  for (int i = 0; i < n; ++i) soma += static_cast<std::uint32_t>(x[i]) * x[i];
  return static_cast<std::int32_t>(soma);
}

}  // namespace

void Normaliza_X(std::uint16_t* x, float* X_Norm, std::uint8_t dim) {
  const auto M = static_cast<std::uint16_t>(std::sqrt(static_cast<double>(dim)) * 256.0);
  const std::int32_t Sum_X = SomaQuadrados(x, dim);
  // The unsigned difference wraps when the sum exceeds M * M and reads back as negative: four
  // components of 260 give 262144 - 270400 = -8256, so x[dim] becomes 0.
  const auto radicando = static_cast<std::int32_t>(static_cast<std::uint32_t>(M) * M -
                                                   static_cast<std::uint32_t>(Sum_X));
  x[dim] = radicando < 0 ? 0 : static_cast<std::uint16_t>(RaizInteira(radicando));
  const std::int32_t Sum_Coord = SomaQuadrados(x, dim + 1);
  const auto Mod_X = static_cast<float>(std::sqrt(static_cast<double>(Sum_Coord)));
  for (int i = 0; i <= dim; ++i) {
    X_Norm[i] = static_cast<float>(static_cast<double>(x[i]) / static_cast<double>(Mod_X));
  }
}

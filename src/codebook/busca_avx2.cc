// The AVX2 + FMA search kernel. Only this file is compiled for those units,
// and only BuscaEscolhida() decides to call it.
//
// Two passes instead of the sequential running bar: the first computes every
// dot product (exactly as the scalar loop does, lane by lane) into a buffer
// and keeps the largest value, starting from the threshold; the second finds
// the last neuron holding that value, scanning from the end. That is the
// sequential search's winner: the highest-numbered neuron with the largest
// value, provided it reaches the threshold. NaN values are passed over by
// the maximum (which keeps its second operand when either is NaN) and are
// equal to nothing.
#include <immintrin.h>

#include "codebook/busca.h"

namespace {

constexpr int kBlocos = 4;           // independent 8-lane accumulators
constexpr int kPasso = 8 * kBlocos;  // neurons per iteration
static_assert(kMaxNeuronios % kPasso == 0, "the table must hold whole steps");

}  // namespace

__attribute__((target("avx2,fma"))) ResultadoBusca BuscaAvx2(const TabelaBusca& t, int n,
                                                             const float* X, float limiar) {
  const __m256 x0 = _mm256_set1_ps(X[0]), x1 = _mm256_set1_ps(X[1]), x2 = _mm256_set1_ps(X[2]),
               x3 = _mm256_set1_ps(X[3]), x4 = _mm256_set1_ps(X[4]);
  alignas(32) float valores[kMaxNeuronios];
  __m256 maior[kBlocos];
  for (__m256& m : maior) m = _mm256_set1_ps(limiar);
  // Whole steps: the entries past n are NaN and change no maximum.
  const int fim = (n + kPasso - 1) / kPasso * kPasso;
  for (int base = 0; base < fim; base += kPasso) {
    for (int b = 0; b < kBlocos; ++b) {
      const int k = base + 8 * b;
      __m256 v = _mm256_fmadd_ps(_mm256_load_ps(&t.w[0][k]), x0, _mm256_setzero_ps());
      v = _mm256_fmadd_ps(_mm256_load_ps(&t.w[1][k]), x1, v);
      v = _mm256_fmadd_ps(_mm256_load_ps(&t.w[2][k]), x2, v);
      v = _mm256_fmadd_ps(_mm256_load_ps(&t.w[3][k]), x3, v);
      v = _mm256_fmadd_ps(_mm256_load_ps(&t.w[4][k]), x4, v);
      _mm256_store_ps(&valores[k], v);
      maior[b] = _mm256_max_ps(v, maior[b]);
    }
  }
  __m256 m = _mm256_max_ps(_mm256_max_ps(maior[0], maior[1]), _mm256_max_ps(maior[2], maior[3]));
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, m);
  float M = lanes[0];
  for (int i = 1; i < 8; ++i) M = lanes[i] > M ? lanes[i] : M;  // a NaN threshold stays NaN

  ResultadoBusca r;
  r.valor = limiar;
  const __m256 alvo = _mm256_set1_ps(M);
  for (int k = fim - 8; k >= 0; k -= 8) {
    const int iguais =
        _mm256_movemask_ps(_mm256_cmp_ps(_mm256_load_ps(&valores[k]), alvo, _CMP_EQ_OQ));
    if (iguais != 0) {
      r.vencedor = k + 31 - __builtin_clz(static_cast<unsigned>(iguais));
      r.valor = valores[r.vencedor];
      break;
    }
  }
  return r;
}

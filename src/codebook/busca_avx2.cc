// The AVX2 + FMA search kernel. Only this file is compiled for those units,
// and only BuscaEscolhida() decides to call it.
//
// Two passes: the first computes every dot product (exactly as the scalar
// loop does, lane by lane) into a buffer and keeps the largest value,
// starting from the threshold; the second picks, among the positions
// holding that value, the highest neuron number. NaN values are passed over
// by the maximum (which keeps its second operand when either is NaN) and
// are equal to nothing.
#include <immintrin.h>

#include "codebook/busca.h"

namespace {

// The dot products of the 8 neurons at k, stored into valores[k .. k+7].
__attribute__((target("avx2,fma"))) inline __m256 Produto(const TabelaBusca& t, const __m256* x,
                                                          float* valores, int k) {
  __m256 v = _mm256_fmadd_ps(_mm256_load_ps(&t.w[0][k]), x[0], _mm256_setzero_ps());
  v = _mm256_fmadd_ps(_mm256_load_ps(&t.w[1][k]), x[1], v);
  v = _mm256_fmadd_ps(_mm256_load_ps(&t.w[2][k]), x[2], v);
  v = _mm256_fmadd_ps(_mm256_load_ps(&t.w[3][k]), x[3], v);
  v = _mm256_fmadd_ps(_mm256_load_ps(&t.w[4][k]), x[4], v);
  _mm256_store_ps(&valores[k], v);
  return v;
}

}  // namespace

__attribute__((target("avx2,fma"))) ResultadoBusca BuscaAvx2(const TabelaBusca& t, int inicio,
                                                             int fim, const float* X,
                                                             float limiar) {
  const __m256 x[5] = {_mm256_set1_ps(X[0]), _mm256_set1_ps(X[1]), _mm256_set1_ps(X[2]),
                       _mm256_set1_ps(X[3]), _mm256_set1_ps(X[4])};
  alignas(32) float valores[kMaxNeuronios];

  // Four independent maxima over steps of 32, then the blocks of 8 left.
  __m256 m0 = _mm256_set1_ps(limiar), m1 = m0, m2 = m0, m3 = m0;
  int k = inicio;
  for (; k + 32 <= fim; k += 32) {
    m0 = _mm256_max_ps(Produto(t, x, valores, k), m0);
    m1 = _mm256_max_ps(Produto(t, x, valores, k + 8), m1);
    m2 = _mm256_max_ps(Produto(t, x, valores, k + 16), m2);
    m3 = _mm256_max_ps(Produto(t, x, valores, k + 24), m3);
  }
  for (; k < fim; k += 8) m0 = _mm256_max_ps(Produto(t, x, valores, k), m0);
  const __m256 m = _mm256_max_ps(_mm256_max_ps(m0, m1), _mm256_max_ps(m2, m3));
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, m);
  float M = lanes[0];
  for (int i = 1; i < 8; ++i) M = lanes[i] > M ? lanes[i] : M;  // a NaN threshold stays NaN

  ResultadoBusca r;
  const __m256 alvo = _mm256_set1_ps(M);
  for (k = inicio; k < fim; k += 8) {
    unsigned iguais = static_cast<unsigned>(
        _mm256_movemask_ps(_mm256_cmp_ps(_mm256_load_ps(&valores[k]), alvo, _CMP_EQ_OQ)));
    while (iguais != 0) {
      const int p = k + __builtin_ctz(iguais);
      iguais &= iguais - 1;
      if (r.posicao < 0 || t.indice[p] > t.indice[r.posicao]) r.posicao = p;
    }
  }
  if (r.posicao >= 0) r.valor = valores[r.posicao];
  return r;
}

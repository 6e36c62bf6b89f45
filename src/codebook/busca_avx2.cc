// The AVX2 + FMA search kernel. Only this file is compiled for those units,
// and only BuscaEscolhida() decides to call it.
//
// Two passes: the first computes every dot product (exactly as the scalar
// loop does, lane by lane) and keeps the largest value, starting from the
// threshold, and the lane-wise maximum of each group of 32 neurons; the
// second recomputes only the groups holding that value and picks, among
// the neurons holding it, the highest number. NaN values are passed over by
// the maximum (which keeps its second operand when either is NaN) and are
// equal to nothing.
#include <immintrin.h>

#include "codebook/busca.h"

namespace {

constexpr int kGrupo = 32;

// The dot products of the 8 neurons at k.
__attribute__((target("avx2,fma"))) inline __m256 Produto(const TabelaBusca& t, const __m256* x,
                                                          int k) {
  __m256 v = _mm256_fmadd_ps(_mm256_load_ps(&t.w[0][k]), x[0], _mm256_setzero_ps());
  v = _mm256_fmadd_ps(_mm256_load_ps(&t.w[1][k]), x[1], v);
  v = _mm256_fmadd_ps(_mm256_load_ps(&t.w[2][k]), x[2], v);
  v = _mm256_fmadd_ps(_mm256_load_ps(&t.w[3][k]), x[3], v);
  v = _mm256_fmadd_ps(_mm256_load_ps(&t.w[4][k]), x[4], v);
  return v;
}

}  // namespace

__attribute__((target("avx2,fma"))) ResultadoBusca BuscaAvx2(const TabelaBusca& t, int inicio,
                                                             int fim, const float* X,
                                                             float limiar) {
  const __m256 x[5] = {_mm256_set1_ps(X[0]), _mm256_set1_ps(X[1]), _mm256_set1_ps(X[2]),
                       _mm256_set1_ps(X[3]), _mm256_set1_ps(X[4])};
  // Group g covers positions inicio + 32 g onwards (the last may be short).
  alignas(32) float maximos[kMaxNeuronios / kGrupo + 1][8];
  const __m256 m0 = _mm256_set1_ps(limiar);
  __m256 m = m0;
  int grupos = 0;
  for (int k = inicio; k < fim; k += kGrupo, ++grupos) {
    // From the threshold, never from a product: a NaN there would stick.
    __m256 g = _mm256_max_ps(Produto(t, x, k), m0);
    if (k + kGrupo <= fim) {
      g = _mm256_max_ps(Produto(t, x, k + 8), g);
      g = _mm256_max_ps(Produto(t, x, k + 16), g);
      g = _mm256_max_ps(Produto(t, x, k + 24), g);
    } else {
      for (int b = k + 8; b < fim; b += 8) g = _mm256_max_ps(Produto(t, x, b), g);
    }
    _mm256_store_ps(maximos[grupos], g);
    m = _mm256_max_ps(g, m);
  }
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, m);
  float M = lanes[0];
  for (int i = 1; i < 8; ++i) M = lanes[i] > M ? lanes[i] : M;  // a NaN threshold stays NaN

  ResultadoBusca r;
  const __m256 alvo = _mm256_set1_ps(M);
  for (int g = 0; g < grupos; ++g) {
    if (_mm256_movemask_ps(_mm256_cmp_ps(_mm256_load_ps(maximos[g]), alvo, _CMP_EQ_OQ)) == 0) {
      continue;
    }
    const int k0 = inicio + g * kGrupo;
    for (int k = k0; k < fim && k < k0 + kGrupo; k += 8) {
      const __m256 v = Produto(t, x, k);
      unsigned iguais =
          static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(v, alvo, _CMP_EQ_OQ)));
      while (iguais != 0) {
        const int p = k + __builtin_ctz(iguais);
        iguais &= iguais - 1;
        if (r.posicao < 0 || t.indice[p] > t.indice[r.posicao]) r.posicao = p;
      }
    }
  }
  if (r.posicao >= 0) {
    // The same products once more, for the winner alone.
    float valor = 0.0f;
    for (int j = 0; j < 5; ++j) valor = __builtin_fmaf(t.w[j][r.posicao], X[j], valor);
    r.valor = valor;
  }
  return r;
}

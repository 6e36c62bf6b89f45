// The AVX2 + FMA search kernel. Only this file is compiled for those units,
// and only BuscaEscolhida() decides to call it.
#include <immintrin.h>

#include "codebook/busca.h"

namespace {

constexpr int kBlocos = 4;           // independent 8-lane accumulators
constexpr int kPasso = 8 * kBlocos;  // neurons per iteration
static_assert(kMaxNeuronios % kPasso == 0, "the table must hold whole steps");

// Of two (value, index) candidates per lane, the one the sequential search
// would keep: the larger value, or on equal values the higher index.
__attribute__((target("avx2,fma"))) inline void Junta(__m256& v, __m256i& i, __m256 v2,
                                                      __m256i i2) {
  const __m256 maior = _mm256_cmp_ps(v2, v, _CMP_GT_OQ);
  const __m256 igual = _mm256_cmp_ps(v2, v, _CMP_EQ_OQ);
  const __m256 indice_maior = _mm256_castsi256_ps(_mm256_cmpgt_epi32(i2, i));
  const __m256 troca = _mm256_or_ps(maior, _mm256_and_ps(igual, indice_maior));
  v = _mm256_blendv_ps(v, v2, troca);
  i = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(i), _mm256_castsi256_ps(i2), troca));
}

}  // namespace

__attribute__((target("avx2,fma"))) ResultadoBusca BuscaAvx2(const TabelaBusca& t, int n,
                                                             const float* X, float limiar) {
  const __m256 x0 = _mm256_set1_ps(X[0]), x1 = _mm256_set1_ps(X[1]), x2 = _mm256_set1_ps(X[2]),
               x3 = _mm256_set1_ps(X[3]), x4 = _mm256_set1_ps(X[4]);
  __m256 melhor_v[kBlocos];
  __m256i melhor_i[kBlocos];
  __m256i indice[kBlocos];
  for (int b = 0; b < kBlocos; ++b) {
    melhor_v[b] = _mm256_set1_ps(limiar);
    melhor_i[b] = _mm256_set1_epi32(-1);
    indice[b] =
        _mm256_add_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(8 * b));
  }
  const __m256i passo = _mm256_set1_epi32(kPasso);
  // Whole steps: the entries past n are NaN and never win.
  for (int base = 0; base < n; base += kPasso) {
    for (int b = 0; b < kBlocos; ++b) {
      const int k = base + 8 * b;
      __m256 v = _mm256_fmadd_ps(_mm256_load_ps(&t.w[0][k]), x0, _mm256_setzero_ps());
      v = _mm256_fmadd_ps(_mm256_load_ps(&t.w[1][k]), x1, v);
      v = _mm256_fmadd_ps(_mm256_load_ps(&t.w[2][k]), x2, v);
      v = _mm256_fmadd_ps(_mm256_load_ps(&t.w[3][k]), x3, v);
      v = _mm256_fmadd_ps(_mm256_load_ps(&t.w[4][k]), x4, v);
      // At least the lane's bar (ordered: NaN fails), as the sequential test.
      const __m256 passa = _mm256_cmp_ps(v, melhor_v[b], _CMP_GE_OQ);
      melhor_v[b] = _mm256_blendv_ps(melhor_v[b], v, passa);
      melhor_i[b] = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(melhor_i[b]),
                                                         _mm256_castsi256_ps(indice[b]), passa));
      indice[b] = _mm256_add_epi32(indice[b], passo);
    }
  }
  for (int b = 1; b < kBlocos; ++b) Junta(melhor_v[0], melhor_i[0], melhor_v[b], melhor_i[b]);
  alignas(32) float v[8];
  alignas(32) int i[8];
  _mm256_store_ps(v, melhor_v[0]);
  _mm256_store_si256(reinterpret_cast<__m256i*>(i), melhor_i[0]);
  ResultadoBusca r;
  r.valor = limiar;
  for (int lane = 0; lane < 8; ++lane) {
    if (i[lane] < 0) continue;
    if (r.vencedor < 0 || v[lane] > r.valor || (v[lane] == r.valor && i[lane] > r.vencedor)) {
      r.vencedor = i[lane];
      r.valor = v[lane];
    }
  }
  return r;
}

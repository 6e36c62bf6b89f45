/*
 * Puts a search table into its unused state and picks the kernel that callers run through a plain
 * function pointer, so they need no CPU test of their own.
 */
#include "codebook/busca.h"

#include <cmath>
#include <limits>

void LimpaTabela(TabelaBusca& t) {
  for (auto& coluna : t.w) {
    for (float& v : coluna) v = std::numeric_limits<float>::quiet_NaN();
  }
  for (int p = 0; p < kMaxNeuronios; ++p) t.indice[p] = p;
}

ResultadoBusca BuscaEscalar(const TabelaBusca& t, int inicio, int fim, const float* X,
                            float limiar) {
  return BuscaEscalarLaco(t, inicio, fim, X, limiar);
}

bool BuscaAvx2Disponivel() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

FuncaoBusca BuscaEscolhida() {
  // A local static is initialised once, even with several threads calling.
  static const FuncaoBusca escolhida = BuscaAvx2Disponivel() ? BuscaAvx2 : BuscaEscalar;
  return escolhida;
}

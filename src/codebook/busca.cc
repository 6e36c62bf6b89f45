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
  ResultadoBusca r;
  for (int p = inicio; p < fim; ++p) {
    float valor = 0.0f;
    for (int j = 0; j < 5; ++j) valor = std::fma(t.w[j][p], X[j], valor);
    if (!(valor >= limiar)) continue;
    if (r.posicao < 0 || valor > r.valor ||
        (valor == r.valor && t.indice[p] > t.indice[r.posicao])) {
      r.posicao = p;
      r.valor = valor;
    }
  }
  return r;
}

bool BuscaAvx2Disponivel() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

FuncaoBusca BuscaEscolhida() {
  static const FuncaoBusca escolhida = BuscaAvx2Disponivel() ? BuscaAvx2 : BuscaEscalar;
  return escolhida;
}

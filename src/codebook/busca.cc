#include "codebook/busca.h"

#include <cmath>
#include <limits>

void LimpaTabela(TabelaBusca& t) {
  for (auto& coluna : t.w) {
    for (float& v : coluna) v = std::numeric_limits<float>::quiet_NaN();
  }
}

ResultadoBusca BuscaEscalar(const TabelaBusca& t, int n, const float* X, float limiar) {
  ResultadoBusca r;
  float competidor = limiar;
  for (int i = 0; i < n; ++i) {
    float valor = 0.0f;
    for (int j = 0; j < 5; ++j) valor = std::fma(t.w[j][i], X[j], valor);
    if (valor >= competidor) {
      r.vencedor = i;
      competidor = valor;
    }
  }
  r.valor = competidor;
  return r;
}

bool BuscaAvx2Disponivel() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

FuncaoBusca BuscaEscolhida() {
  static const FuncaoBusca escolhida = BuscaAvx2Disponivel() ? BuscaAvx2 : BuscaEscalar;
  return escolhida;
}

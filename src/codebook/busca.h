// The codebook search: the neuron whose dot product with a window vector is
// the largest, provided it reaches a threshold. Two kernels give the same
// winners and values bit for bit: a plain scalar loop, and an AVX2 + FMA one
// for CPUs that have those units.
#ifndef CBGEN_CODEBOOK_BUSCA_H_
#define CBGEN_CODEBOOK_BUSCA_H_

#include <cmath>

#include "codebook/kohonen.h"

// The neurons side by side, in any order: w[j][p] is component j of the
// neuron held at position p, and indice[p] is that neuron's number (its
// order of creation). Entries past the neurons in use must hold NaN
// (LimpaTabela does that), so that a kernel reads whole blocks of 8.
struct TabelaBusca {
  alignas(64) float w[5][kMaxNeuronios];
  alignas(64) int indice[kMaxNeuronios];
};

// Sets every weight to NaN and every position p to hold neuron number p.
void LimpaTabela(TabelaBusca& t);

struct ResultadoBusca {
  int posicao = -1;  // the winner's position; -1 when none reaches the threshold
  float valor = 0;   // the winner's dot product (meaningful when posicao >= 0)
};

// Searches positions [inicio, fim), both multiples of 8 (fim at most
// kMaxNeuronios). For each neuron the dot product is
// valor = fma(w[j][p], X[j], valor) for j = 0 .. 4 from 0, rounded to float
// after every step. The winner is the neuron with the largest valor, ties
// going to the higher neuron number, provided valor >= limiar; a NaN valor
// never wins. With the neurons in order of creation this is the search that
// visits them in turn and keeps any one that reaches the bar so far.
using FuncaoBusca = ResultadoBusca (*)(const TabelaBusca& t, int inicio, int fim, const float* X,
                                       float limiar);

ResultadoBusca BuscaEscalar(const TabelaBusca& t, int inicio, int fim, const float* X,
                            float limiar);
// Only on a CPU with AVX2 and FMA (BuscaAvx2Disponivel()).
ResultadoBusca BuscaAvx2(const TabelaBusca& t, int inicio, int fim, const float* X, float limiar);
bool BuscaAvx2Disponivel();

// The fastest kernel this CPU runs, chosen on the first call.
FuncaoBusca BuscaEscolhida();

// The scalar loop itself, inlined into each caller so that a caller built
// for other units (a benchmark's yardstick) compiles it for those.
[[gnu::always_inline]] inline ResultadoBusca BuscaEscalarLaco(const TabelaBusca& t, int inicio,
                                                              int fim, const float* X,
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

#endif  // CBGEN_CODEBOOK_BUSCA_H_

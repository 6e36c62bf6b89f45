// The codebook search: the neuron whose dot product with a window vector is
// the largest, provided it reaches a threshold. Two kernels give the same
// winners and values bit for bit: a plain scalar loop, and an AVX2 + FMA one
// for CPUs that have those units.
#ifndef CBGEN_CODEBOOK_BUSCA_H_
#define CBGEN_CODEBOOK_BUSCA_H_

#include "codebook/kohonen.h"

// The neurons side by side: w[j][i] is component j of neuron i. Entries past
// the neurons in use must hold NaN (LimpaTabela does that), so that a kernel
// may read whole blocks of neurons without a tail loop.
struct TabelaBusca {
  alignas(64) float w[5][kMaxNeuronios];
};

// Sets every entry to NaN: an empty table.
void LimpaTabela(TabelaBusca& t);

struct ResultadoBusca {
  int vencedor = -1;  // -1: no neuron reaches the threshold
  float valor = 0;    // the winner's dot product (meaningful when vencedor >= 0)
};

// Searches neurons 0 .. n-1 (n <= kMaxNeuronios). For each neuron the dot
// product is valor = fma(w[j][i], X[j], valor) for j = 0 .. 4 from 0, rounded
// to float after every step. The winner is the highest-numbered neuron with
// the largest valor, provided valor >= limiar; a NaN valor never wins.
using FuncaoBusca = ResultadoBusca (*)(const TabelaBusca& t, int n, const float* X, float limiar);

ResultadoBusca BuscaEscalar(const TabelaBusca& t, int n, const float* X, float limiar);
// Only on a CPU with AVX2 and FMA (BuscaAvx2Disponivel()).
ResultadoBusca BuscaAvx2(const TabelaBusca& t, int n, const float* X, float limiar);
bool BuscaAvx2Disponivel();

// The fastest kernel this CPU runs, chosen on the first call.
FuncaoBusca BuscaEscolhida();

#endif  // CBGEN_CODEBOOK_BUSCA_H_

// The codebook search: the neuron whose dot product with a window vector is
// the largest, provided it reaches a threshold. Two kernels give the same
// winners and values bit for bit: a plain scalar loop, and an AVX2 + FMA one
// for CPUs that have those units.
#ifndef CBGEN_CODEBOOK_SEARCH_H_
#define CBGEN_CODEBOOK_SEARCH_H_

#include <cmath>
#include <span>

#include "codebook/kohonen.h"

// The neurons side by side, in any order: w[j][p] is component j of the
// neuron held at position p, and number[p] is that neuron's number (its
// order of creation). Entries past the neurons in use must hold NaN
// (ClearTable does that), so that a kernel reads whole blocks of 8.
struct SearchTable {
  alignas(64) float w[5][kMaxNeurons];
  alignas(64) int number[kMaxNeurons];
};

// Sets every weight to NaN and every position p to hold neuron number p.
void ClearTable(SearchTable& t);

struct SearchResult {
  int position = -1;  // the winner's position; -1 when none reaches the threshold
  float valor = 0;    // the winner's dot product (meaningful when position >= 0)
};

// Positions [begin, end) of a table, both multiples of 8 (end at most
// kMaxNeurons).
struct PositionRange {
  int begin = 0;
  int end = 0;
};

// Searches the positions of `ranges` (none in two of them). For each neuron
// the dot product is valor = fma(w[j][p], X[j], valor) for j = 0 .. 4 from
// 0, rounded to float after every step. The winner is the neuron with the
// largest valor, ties going to the higher neuron number, provided valor >=
// threshold; a NaN valor never wins. With the neurons in order of creation
// this is the search that visits them in turn and keeps any one that
// reaches the bar so far.
using SearchFunction = SearchResult (*)(const SearchTable& t, std::span<const PositionRange> ranges,
                                        const float* X, float threshold);

SearchResult SearchScalar(const SearchTable& t, std::span<const PositionRange> ranges,
                          const float* X, float threshold);
// Only on a CPU with AVX2 and FMA (Avx2Available()).
SearchResult SearchAvx2(const SearchTable& t, std::span<const PositionRange> ranges, const float* X,
                        float threshold);
bool Avx2Available();

// The fastest kernel this CPU runs, chosen on the first call.
SearchFunction ChosenSearch();

// The scalar loop itself, inlined into each caller so that a caller built
// for other units (a benchmark's yardstick) compiles it for those.
[[gnu::always_inline]] inline SearchResult SearchScalarLoop(const SearchTable& t,
                                                            std::span<const PositionRange> ranges,
                                                            const float* X, float threshold) {
  SearchResult r;
  for (const PositionRange& range : ranges) {
    for (int p = range.begin; p < range.end; ++p) {
      float valor = 0.0f;
      for (int j = 0; j < 5; ++j) valor = std::fma(t.w[j][p], X[j], valor);
      if (!(valor >= threshold)) continue;
      if (r.position < 0 || valor > r.valor ||
          (valor == r.valor && t.number[p] > t.number[r.position])) {
        r.position = p;
        r.valor = valor;
      }
    }
  }
  return r;
}

#endif  // CBGEN_CODEBOOK_SEARCH_H_

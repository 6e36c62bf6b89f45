// The codebook search: the neuron whose dot product with a window vector is
// the largest, provided it reaches a threshold. Two kernels give the same
// winners and values bit for bit: a plain scalar loop, and an AVX2 + FMA one
// for CPUs that have those units.
#ifndef CBGEN_CODEBOOK_SEARCH_H_
#define CBGEN_CODEBOOK_SEARCH_H_

#include <cmath>
#include <memory>
#include <span>

#include "platform/limits.h"

// The neurons side by side, in any order: w[j][p] is component j of the
// neuron held at position p, and number[p] is that neuron's number (its
// order of creation). A new table holds NaN at every weight, and neuron
// number p at position p; entries past the neurons in use must hold NaN,
// so that a kernel reads whole blocks of 8.
class SearchTable {
 public:
  // Room for `neurons` (at most kMaxTable), rounded up to a whole
  // number of blocks of 32.
  explicit SearchTable(int neurons);
  SearchTable(const SearchTable&) = delete;
  SearchTable& operator=(const SearchTable&) = delete;

  int capacity() const { return capacity_; }

  // The one load and the one store of the neuron at position p.
  void Get(int p, float* weights) const {
    for (int j = 0; j < 5; ++j) weights[j] = w[j][p];
  }
  void Set(int p, const float* weights) {
    for (int j = 0; j < 5; ++j) w[j][p] = weights[j];
  }

  float* w[5];  // each aligned to 64 bytes
  int* number;

 private:
  struct Free {
    void operator()(void* p) const;
  };
  int capacity_;
  std::unique_ptr<void, Free> storage_;
};

struct SearchResult {
  int position = -1;  // the winner's position; -1 when none reaches the threshold
  float value = 0;    // the winner's dot product (meaningful when position >= 0)
};

// The winner rule, stated once: a neuron whose value reaches the threshold
// beats the best so far (none when best_number < 0) when its value is
// larger, or equal and its number higher. A NaN value is never larger nor
// equal, so it never wins.
inline bool Beats(float value, int number, float best_value, int best_number) {
  return best_number < 0 || value > best_value || (value == best_value && number > best_number);
}

// One neuron's dot product with window vector X_Norm: value = fma(w[j], X_Norm[j],
// value) for j = 0 .. 4 from 0, rounded to float after every step.
[[gnu::always_inline]] inline float DotProduct(const float* w, const float* X_Norm) {
  float value = 0.0f;
  for (int j = 0; j < 5; ++j) value = std::fma(w[j], X_Norm[j], value);
  return value;
}

// Positions [begin, end) of a table, both multiples of 8 (end at most its
// capacity).
struct PositionRange {
  int begin = 0;
  int end = 0;
};

// Searches the positions of `ranges` (none in two of them). For each neuron
// the value is its DotProduct with X_Norm; the winner is the one Beats() picks
// among those whose value >= threshold. With the neurons in order of
// creation this is the search that visits them in turn and keeps any one
// that reaches the bar so far.
using SearchFunction = SearchResult (*)(const SearchTable& t, std::span<const PositionRange> ranges,
                                        const float* X_Norm, float threshold);

SearchResult SearchScalar(const SearchTable& t, std::span<const PositionRange> ranges,
                          const float* X_Norm, float threshold);
// Only on a CPU with AVX2 and FMA (Avx2Available()).
SearchResult SearchAvx2(const SearchTable& t, std::span<const PositionRange> ranges,
                        const float* X_Norm, float threshold);
bool Avx2Available();

// The fastest kernel this CPU runs, chosen on the first call.
SearchFunction ChosenSearch();

// The scalar loop itself, inlined into each caller so that a caller built
// for other units (a benchmark's yardstick) compiles it for those.
[[gnu::always_inline]] inline SearchResult SearchScalarLoop(const SearchTable& t,
                                                            std::span<const PositionRange> ranges,
                                                            const float* X_Norm, float threshold) {
  SearchResult r;
  int best = -1;  // the winner's number
  for (const PositionRange& range : ranges) {
    for (int p = range.begin; p < range.end; ++p) {
      float w[5];
      t.Get(p, w);
      const float value = DotProduct(w, X_Norm);
      if (value >= threshold && Beats(value, t.number[p], r.value, best)) {
        r.position = p;
        r.value = value;
        best = t.number[p];
      }
    }
  }
  return r;
}

#endif  // CBGEN_CODEBOOK_SEARCH_H_

/*
 * Checks the search kernels in two ways: against hand-computed winners, for each kernel the CPU
 * can run, and against each other on seeded random tables, where the scalar loop is the reference.
 * Tables start as all NaN and are filled position by position, and the end of the searched range
 * is rounded up to a whole block, so the unused tail is searched as well. The comparisons are
 * skipped on a CPU without AVX2 and FMA.
 */
#include "codebook/busca.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <random>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// n is one past the highest position filled, not a count of neurons: filling 1 and 6 gives 7, and
// the positions between keep their NaN.
struct Tabela {
  std::unique_ptr<TabelaBusca> t = std::make_unique<TabelaBusca>();
  int n = 0;
  Tabela() { LimpaTabela(*t); }
  void Poe(int i, const float (&w)[5]) {
    for (int j = 0; j < 5; ++j) t->w[j][i] = w[j];
    if (i >= n) n = i + 1;
  }
};

// Takes the same fused steps in the same order as the kernels; a different rounding would put the
// threshold beside the neuron's value instead of on it.
float Produto(const TabelaBusca& t, int i, const float* X) {
  float v = 0;
  for (int j = 0; j < 5; ++j) v = std::fma(t.w[j][i], X[j], v);
  return v;
}

// Rounds up to the multiple of 8 the kernels require: 9 gives 16, 8 stays 8.
int Blocos(int n) { return (n + 7) / 8 * 8; }

std::vector<FuncaoBusca> Kernels() {
  std::vector<FuncaoBusca> k = {BuscaEscalar};
  if (BuscaAvx2Disponivel()) k.push_back(BuscaAvx2);
  return k;
}

TEST(Busca, WinnerRules) {
  const float X[5] = {0.5f, 0.5f, 0.5f, 0.5f, 0};
  for (FuncaoBusca busca : Kernels()) {
    Tabela t;
    EXPECT_EQ(busca(*t.t, 0, 0, X, -1).posicao, -1) << "empty table";
    t.Poe(0, {0.5f, 0.5f, 0.5f, 0.5f, 0});  // valor 1
    t.Poe(1, {0.5f, 0.5f, 0, 0, 0});        // valor 0.5
    t.Poe(2, {0.5f, 0.5f, 0.5f, 0.5f, 0});  // valor 1, ties with 0
    t.Poe(3, {kNaN, 0, 0, 0, 0});           // NaN never wins
    t.Poe(4, {0.25f, 0, 0, 0, 0});          // valor 0.125
    EXPECT_EQ(busca(*t.t, 0, 8, X, 0.5f).posicao, 2) << "ties go to the later neuron";
    EXPECT_EQ(busca(*t.t, 0, 8, X, 0.5f).valor, 1.0f);
    EXPECT_EQ(busca(*t.t, 0, 8, X, 1.0f).posicao, 2) << "a value on the threshold wins";
    // The next float above 1, so the best valor, exactly 1, just misses.
    EXPECT_EQ(busca(*t.t, 0, 8, X, std::nextafter(1.0f, 2.0f)).posicao, -1);
    EXPECT_EQ(busca(*t.t, 0, 8, X, kNaN).posicao, -1) << "a NaN threshold lets none win";
    // Both former winners become NaN, leaving 0.5 at position 1 ahead of 0.125 at position 4.
    t.Poe(0, {kNaN, kNaN, kNaN, kNaN, kNaN});
    t.Poe(2, {kNaN, 0, 0, 0, 0});
    EXPECT_EQ(busca(*t.t, 0, 8, X, -1).posicao, 1) << "NaN is not the largest";
    EXPECT_EQ(busca(*t.t, 8, 8, X, -1).posicao, -1) << "an empty range";

    Tabela u;  // neurons 9 and 4 held at positions 1 and 6, tied
    u.Poe(1, {0.5f, 0.5f, 0.5f, 0.5f, 0});
    u.Poe(6, {0.5f, 0.5f, 0.5f, 0.5f, 0});
    u.t->indice[1] = 9;
    u.t->indice[6] = 4;
    EXPECT_EQ(busca(*u.t, 0, 8, X, 0.5f).posicao, 1) << "ties go by number, not position";
  }
}

// The SIMD kernel against the scalar one on random tables: counts around
// and between the block sizes, duplicated neurons (ties across lanes and
// blocks), thresholds set exactly on a neuron's value, NaN and signed zeros.
TEST(Busca, Avx2MatchesScalarBitForBit) {
  if (!BuscaAvx2Disponivel()) GTEST_SKIP() << "no AVX2 + FMA on this CPU";
  std::mt19937 g(12345);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  const int contagens[] = {1,  2,  7,  8,  9,   15,  16,   17,   31,  32,
                           33, 63, 64, 65, 100, 257, 1000, 2399, 2400};
  int com_vencedor = 0, sem_vencedor = 0;
  for (int rodada = 0; rodada < 40; ++rodada) {
    for (int n : contagens) {
      Tabela t;
      for (int i = 0; i < n; ++i) {
        float w[5];
        for (float& v : w) v = u(g);
        if (g() % 4 == 0) w[g() % 5] = 0.0f;
        if (g() % 16 == 0) w[g() % 5] = -0.0f;
        if (g() % 32 == 0) w[g() % 5] = kNaN;
        t.Poe(i, w);
      }
      // Neurons held out of their order of creation, as the trainer keeps
      // them: ties then go by number, not by position.
      if (rodada % 3 != 0) std::shuffle(t.t->indice, t.t->indice + n, g);
      // A few copies of neurons: exact ties.
      for (int c = 0; c < 1 + n / 50; ++c) {
        // Only the weights are copied. The numbers in indice stay distinct, so a tie still has
        // exactly one right winner.
        const int de = g() % n, para = g() % n;
        for (int j = 0; j < 5; ++j) t.t->w[j][para] = t.t->w[j][de];
      }
      float X[5];
      for (float& v : X) v = u(g);
      if (rodada % 5 == 0) X[g() % 5] = 0.0f;
      // The fourth threshold is NaN when the drawn neuron holds a NaN; both kernels must then find
      // no winner.
      float limiares[] = {-1.0f, 0.5f, 1.0f, Produto(*t.t, g() % n, X), 3.0f};
      for (float limiar : limiares) {
        // Even rounds start at a random block: with n = 33, a draw of 29 gives 24. With n = 8, a
        // draw of 8 gives an empty range.
        const int inicio = rodada % 2 ? 0 : static_cast<int>(g() % (n + 1)) / 8 * 8;
        const ResultadoBusca a = BuscaEscalar(*t.t, inicio, Blocos(n), X, limiar);
        const ResultadoBusca b = BuscaAvx2(*t.t, inicio, Blocos(n), X, limiar);
        ASSERT_EQ(a.posicao, b.posicao) << "n " << n << " limiar " << limiar;
        if (a.posicao >= 0) {
          // Comparing bits tells 0.0 from -0.0, which == would not.
          ASSERT_EQ(std::bit_cast<std::uint32_t>(a.valor), std::bit_cast<std::uint32_t>(b.valor));
          ++com_vencedor;
        } else {
          ++sem_vencedor;
        }
      }
    }
  }
  // Guards the test itself: the 3800 searches must include plenty with a winner and plenty
  // without.
  EXPECT_GT(com_vencedor, 100);
  EXPECT_GT(sem_vencedor, 100);
}

// Small integer weights make many neurons share the largest value.
TEST(Busca, Avx2MatchesScalarOnManyTies) {
  if (!BuscaAvx2Disponivel()) GTEST_SKIP() << "no AVX2 + FMA on this CPU";
  std::mt19937 g(7);
  for (int rodada = 0; rodada < 200; ++rodada) {
    const int n = 1 + g() % kMaxNeuronios;
    Tabela t;
    for (int i = 0; i < n; ++i) {
      float w[5];
      // Weights of 0, 0.25 or 0.5 against an X of ones give exact multiples of 0.25 from 0 to 2.5.
      // Threshold 0 therefore admits every neuron, 2.5 only those with five weights of 0.5, and
      // 3.75 none.
      for (float& v : w) v = static_cast<float>(g() % 3) * 0.25f;
      t.Poe(i, w);
    }
    if (rodada % 2) std::shuffle(t.t->indice, t.t->indice + n, g);
    const float X[5] = {1, 1, 1, 1, 1};
    for (float limiar : {0.0f, 1.0f, 2.5f, 3.75f}) {
      const ResultadoBusca a = BuscaEscalar(*t.t, 0, Blocos(n), X, limiar);
      const ResultadoBusca b = BuscaAvx2(*t.t, 0, Blocos(n), X, limiar);
      ASSERT_EQ(a.posicao, b.posicao) << "n " << n;
      ASSERT_EQ(a.valor, b.valor);
    }
  }
}

}  // namespace

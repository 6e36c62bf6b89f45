#include "codebook/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <random>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Table {
  std::unique_ptr<SearchTable> t;
  int n = 0;
  explicit Table(int capacity = 2400) : t(std::make_unique<SearchTable>(capacity)) {}
  void Put(int i, const float (&w)[5]) {
    t->Set(i, w);
    if (i >= n) n = i + 1;
  }
};

float Dots(const SearchTable& t, int i, const float* X) {
  float v = 0;
  for (int j = 0; j < 5; ++j) v = std::fma(t.w[j][i], X[j], v);
  return v;
}

int Blocks(int n) { return (n + 7) / 8 * 8; }

// The search over the one range [begin, end).
SearchResult Over(SearchFunction search, const SearchTable& t, int begin, int end, const float* X,
                  float threshold) {
  const PositionRange range[] = {{begin, end}};
  return search(t, std::span<const PositionRange>(range), X, threshold);
}

std::vector<SearchFunction> Kernels() {
  std::vector<SearchFunction> k = {SearchScalar};
  if (Avx2Available()) k.push_back(SearchAvx2);
  return k;
}

TEST(Search, WinnerRules) {
  const float X[5] = {0.5f, 0.5f, 0.5f, 0.5f, 0};
  for (SearchFunction search : Kernels()) {
    Table t;
    EXPECT_EQ(Over(search, *t.t, 0, 0, X, -1).position, -1) << "empty table";
    t.Put(0, {0.5f, 0.5f, 0.5f, 0.5f, 0});  // value 1
    t.Put(1, {0.5f, 0.5f, 0, 0, 0});        // value 0.5
    t.Put(2, {0.5f, 0.5f, 0.5f, 0.5f, 0});  // value 1, ties with 0
    t.Put(3, {kNaN, 0, 0, 0, 0});           // NaN never wins
    t.Put(4, {0.25f, 0, 0, 0, 0});          // value 0.125
    EXPECT_EQ(Over(search, *t.t, 0, 8, X, 0.5f).position, 2) << "ties go to the later neuron";
    EXPECT_EQ(Over(search, *t.t, 0, 8, X, 0.5f).value, 1.0f);
    EXPECT_EQ(Over(search, *t.t, 0, 8, X, 1.0f).position, 2) << "a value on the threshold wins";
    EXPECT_EQ(Over(search, *t.t, 0, 8, X, std::nextafter(1.0f, 2.0f)).position, -1);
    EXPECT_EQ(Over(search, *t.t, 0, 8, X, kNaN).position, -1) << "a NaN threshold lets none win";
    t.Put(0, {kNaN, kNaN, kNaN, kNaN, kNaN});
    t.Put(2, {kNaN, 0, 0, 0, 0});
    EXPECT_EQ(Over(search, *t.t, 0, 8, X, -1).position, 1) << "NaN is not the largest";
    EXPECT_EQ(Over(search, *t.t, 8, 8, X, -1).position, -1) << "an empty range";

    Table u;  // neurons 9 and 4 held at positions 1 and 6, tied
    u.Put(1, {0.5f, 0.5f, 0.5f, 0.5f, 0});
    u.Put(6, {0.5f, 0.5f, 0.5f, 0.5f, 0});
    u.t->number[1] = 9;
    u.t->number[6] = 4;
    EXPECT_EQ(Over(search, *u.t, 0, 8, X, 0.5f).position, 1) << "ties go by number, not position";
  }
}

// The SIMD kernel against the scalar one on random tables: counts around
// and between the block sizes and the most positions the kernel keeps the
// products of (256 with every block looked at again, 2,048 by groups), one
// range or two, duplicated neurons (ties across lanes and
// blocks), thresholds set exactly on a neuron's value, NaN and signed zeros.
TEST(Search, Avx2MatchesScalarBitForBit) {
  if (!Avx2Available()) GTEST_SKIP() << "no AVX2 + FMA on this CPU";
  std::mt19937 g(12345);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  const int counts[] = {1,    2,    7,    8,    9,    15,   16,   17,    31,
                        32,   33,   63,   64,   65,   100,  248,  256,   257,
                        1000, 2040, 2048, 2049, 2399, 2400, 2401, 10000, 65536};
  int with_winner = 0, no_winner = 0;
  for (int round = 0; round < 40; ++round) {
    for (int n : counts) {
      Table t(n);
      for (int i = 0; i < n; ++i) {
        float w[5];
        for (float& v : w) v = u(g);
        if (g() % 4 == 0) w[g() % 5] = 0.0f;
        if (g() % 16 == 0) w[g() % 5] = -0.0f;
        if (g() % 32 == 0) w[g() % 5] = kNaN;
        t.Put(i, w);
      }
      // Neurons held out of their order of creation, as the trainer keeps
      // them: ties then go by number, not by position.
      if (round % 3 != 0) std::shuffle(t.t->number, t.t->number + n, g);
      // A few copies of neurons: exact ties.
      for (int c = 0; c < 1 + n / 50; ++c) {
        const int from = g() % n, to = g() % n;
        for (int j = 0; j < 5; ++j) t.t->w[j][to] = t.t->w[j][from];
      }
      float X[5];
      for (float& v : X) v = u(g);
      if (round % 5 == 0) X[g() % 5] = 0.0f;
      float thresholds[] = {-1.0f, 0.5f, 1.0f, Dots(*t.t, g() % n, X), 3.0f};
      for (float threshold : thresholds) {
        const int begin = round % 2 ? 0 : static_cast<int>(g() % (n + 1)) / 8 * 8;
        // Every fourth round, two ranges with a gap between them.
        const int gap_begin = begin + static_cast<int>(g() % (Blocks(n) - begin + 1)) / 8 * 8;
        const int gap_end = gap_begin + static_cast<int>(g() % (Blocks(n) - gap_begin + 1)) / 8 * 8;
        const PositionRange two[] = {{begin, gap_begin}, {gap_end, Blocks(n)}};
        const PositionRange one[] = {{begin, Blocks(n)}};
        const std::span<const PositionRange> ranges = round % 4 == 1
                                                          ? std::span<const PositionRange>(two)
                                                          : std::span<const PositionRange>(one);
        const SearchResult a = SearchScalar(*t.t, ranges, X, threshold);
        const SearchResult b = SearchAvx2(*t.t, ranges, X, threshold);
        ASSERT_EQ(a.position, b.position) << "n " << n << " limiar " << threshold;
        if (a.position >= 0) {
          ASSERT_EQ(std::bit_cast<std::uint32_t>(a.value), std::bit_cast<std::uint32_t>(b.value));
          ++with_winner;
        } else {
          ++no_winner;
        }
      }
    }
  }
  EXPECT_GT(with_winner, 100);
  EXPECT_GT(no_winner, 100);
}

// Small integer weights make many neurons share the largest value.
TEST(Search, Avx2MatchesScalarOnManyTies) {
  if (!Avx2Available()) GTEST_SKIP() << "no AVX2 + FMA on this CPU";
  std::mt19937 g(7);
  for (int round = 0; round < 200; ++round) {
    const int n = 1 + g() % 2400;
    Table t;
    for (int i = 0; i < n; ++i) {
      float w[5];
      for (float& v : w) v = static_cast<float>(g() % 3) * 0.25f;
      t.Put(i, w);
    }
    if (round % 2) std::shuffle(t.t->number, t.t->number + n, g);
    const float X[5] = {1, 1, 1, 1, 1};
    for (float threshold : {0.0f, 1.0f, 2.5f, 3.75f}) {
      const SearchResult a = Over(SearchScalar, *t.t, 0, Blocks(n), X, threshold);
      const SearchResult b = Over(SearchAvx2, *t.t, 0, Blocks(n), X, threshold);
      ASSERT_EQ(a.position, b.position) << "n " << n;
      ASSERT_EQ(a.value, b.value);
    }
  }
}

}  // namespace

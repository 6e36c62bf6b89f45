#include "vq/leaf_match.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "codebook/search.h"
#include "vq/vq.h"

namespace {

// The block vector of levels a, b, c, d (BlockVector).
Neuron VectorOf(unsigned a, unsigned b, unsigned c, unsigned d) {
  Neuron X{};
  BlockVector({a, b, c, d}, X.data());
  return X;
}

// n neurons as a trainer leaves them: block vectors of random levels,
// each moved a little off its block.
std::vector<Neuron> TrainedLike(int n, std::mt19937& random) {
  std::uniform_int_distribution<unsigned> level(0, 63);
  std::normal_distribution<float> nudge(0.0f, 0.01f);
  std::vector<Neuron> W;
  for (int k = 0; k < n; ++k) {
    Neuron w = VectorOf(level(random), level(random), level(random), level(random));
    for (float& v : w) v += nudge(random);
    W.push_back(w);
  }
  return W;
}

// The number the search over every neuron gives.
int WholeSearch(const std::vector<Neuron>& W, const Neuron& X) {
  SearchTable table(static_cast<int>(W.size()));
  for (std::size_t k = 0; k < W.size(); ++k) table.Set(static_cast<int>(k), W[k].data());
  const PositionRange all[] = {{0, (static_cast<int>(W.size()) + 7) / 8 * 8}};
  const SearchResult r =
      SearchScalar(table, all, X.data(), -std::numeric_limits<float>::infinity());
  return table.number[r.position];
}

// Block vectors of keys on a lattice of every ninth level, the extremes
// among them, and of random keys.
std::vector<Neuron> Blocks(std::mt19937& random) {
  std::vector<Neuron> X;
  for (unsigned a = 0; a < 64; a += 9)
    for (unsigned b = 0; b < 64; b += 9)
      for (unsigned c = 0; c < 64; c += 9)
        for (unsigned d = 0; d < 64; d += 9) X.push_back(VectorOf(a, b, c, d));
  X.push_back(VectorOf(63, 63, 63, 63));
  std::uniform_int_distribution<unsigned> level(0, 63);
  for (int i = 0; i < 3000; ++i)
    X.push_back(VectorOf(level(random), level(random), level(random), level(random)));
  return X;
}

// Codebooks of the smallest size the leaves take and one leaf either
// side of whole leaves, one of a photograph's size, neurons repeated
// (equal products: the highest number wins, whichever leaf holds it), and
// neurons off the unit sphere: both kernels give the whole search's neuron.
TEST(LeafMatchTest, BothKernelsGiveTheWholeSearchsNeuron) {
  std::mt19937 random(5);
  const std::vector<Neuron> blocks = Blocks(random);
  std::vector<std::vector<Neuron>> codebooks;
  for (const int n : {64, 65, 127, 128, 129, 1492}) codebooks.push_back(TrainedLike(n, random));
  std::vector<Neuron> repeated = TrainedLike(100, random);
  for (int k = 0; k < 100; k += 3) repeated.push_back(repeated[static_cast<std::size_t>(k)]);
  for (int k = 0; k < 20; ++k) repeated.insert(repeated.begin(), repeated[50]);
  codebooks.push_back(repeated);
  std::vector<Neuron> scaled = TrainedLike(300, random);
  for (std::size_t k = 0; k < scaled.size(); ++k)
    for (float& v : scaled[k]) v *= 0.4f + 1.5f * static_cast<float>(k % 7) / 7;
  codebooks.push_back(scaled);
  for (const std::vector<Neuron>& W : codebooks) {
    SCOPED_TRACE(W.size());
    ASSERT_TRUE(LeafTable::Holds(W));
    const LeafTable table(W);
    EXPECT_EQ(table.leaves(), static_cast<int>((W.size() + kLeafNeurons - 1) / kLeafNeurons));
    for (const Neuron& X : blocks) {
      const int want = WholeSearch(W, X);
      ASSERT_EQ(LeafMatchPlain(table, X.data()), want);
      if (Avx2Available()) {
        ASSERT_EQ(LeafMatchAvx2(table, X.data()), want);
      }
    }
  }
}

// Codebooks the bound does not hold for are searched whole by
// BlockMatcher, which gives the whole search's neuron for them too.
TEST(LeafMatchTest, CodebooksTheBoundDoesNotHoldForAreSearchedWhole) {
  std::mt19937 random(9);
  const std::vector<Neuron> blocks = Blocks(random);
  std::vector<Neuron> few = TrainedLike(static_cast<int>(kLeastLeafNeurons) - 1, random);
  std::vector<Neuron> with_nan = TrainedLike(200, random);
  with_nan[7][2] = std::numeric_limits<float>::quiet_NaN();
  std::vector<Neuron> with_infinity = TrainedLike(200, random);
  with_infinity[9][0] = std::numeric_limits<float>::infinity();
  std::vector<Neuron> long_one = TrainedLike(200, random);
  for (float& v : long_one[11]) v *= 2.5f;
  for (const std::vector<Neuron>* W : {&few, &with_nan, &with_infinity, &long_one}) {
    SCOPED_TRACE(W->size());
    EXPECT_FALSE(LeafTable::Holds(*W));
    const BlockMatcher matcher(*W);
    for (const Neuron& X : blocks) ASSERT_EQ(matcher.Match(X.data()), WholeSearch(*W, X));
  }
  // The longest neuron the bound takes still holds.
  std::vector<Neuron> at_two = TrainedLike(200, random);
  at_two[3] = {2, 0, 0, 0, 0};
  EXPECT_TRUE(LeafTable::Holds(at_two));
  const BlockMatcher matcher(at_two);
  for (const Neuron& X : blocks) ASSERT_EQ(matcher.Match(X.data()), WholeSearch(at_two, X));
}

}  // namespace

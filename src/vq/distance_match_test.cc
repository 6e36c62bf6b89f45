#include "vq/distance_match.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "block/block.h"
#include "picture/grey_picture.h"
#include "support/level_picture.h"
#include "vq/vq.h"

namespace {

// A neuron whose BlockOf levels are `levels` (128 w = the level exactly).
Neuron NeuronOf(std::array<int, 4> levels) {
  Neuron w{};
  for (std::size_t i = 0; i < 4; ++i) w[i] = static_cast<float>(levels[i]) / 128;
  return w;
}

// n neurons of random levels base .. base + spread - 1.
std::vector<Neuron> RandomCodebook(int n, int base, int spread, std::mt19937& random) {
  std::vector<Neuron> W;
  for (int k = 0; k < n; ++k) {
    std::array<int, 4> l{};
    for (int& v : l) v = base + static_cast<int>(random() % static_cast<unsigned>(spread));
    W.push_back(NeuronOf(l));
  }
  return W;
}

GreyPicture RandomPicture(int width, int height, int base, int spread, std::mt19937& random) {
  return LevelPicture(width, height, [&](int, int) {
    return base + static_cast<int>(random() % static_cast<unsigned>(spread));
  });
}

// Every block's index by the search is the one by every neuron in turn:
// codebooks from one neuron to thousands, wide and narrow (many neurons
// of one brightness, many equal errors), pictures of odd sizes and one
// pixel wide or high (blocks of one, two and four pixels inside), and one
// large enough to be shared out over threads.
TEST(DistanceMatchTest, TheSearchFindsWhatEveryNeuronTriedFinds) {
  struct Case {
    int neurons, width, height, base, spread, threads;
  };
  const Case cases[] = {
      {1, 5, 3, 0, 64, 1},    {2, 1, 1, 0, 64, 1},        {7, 1, 9, 0, 64, 1},
      {7, 9, 1, 0, 64, 1},    {64, 33, 17, 0, 64, 1},     {300, 31, 23, 20, 6, 1},
      {300, 1, 41, 0, 64, 1}, {2399, 17, 1, 0, 64, 1},    {2399, 45, 37, 10, 30, 1},
      {40, 3, 3, 30, 2, 1},   {500, 1025, 513, 0, 64, 4},
  };
  std::mt19937 random(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.neurons) + " neurons, " + std::to_string(c.width) + " x " +
                 std::to_string(c.height));
    const std::vector<Neuron> W = RandomCodebook(c.neurons, c.base, c.spread, random);
    const GreyPicture p = RandomPicture(c.width, c.height, c.base, c.spread, random);
    const std::vector<std::array<std::uint8_t, 4>> levels = NeuronLevels(W);
    const std::vector<std::uint16_t> index = Encode(p, W, c.threads, nullptr, Matching::kDistance);
    const int across = BlocksAcross(p.width), down = BlocksAcross(p.height);
    ASSERT_EQ(index.size(), static_cast<std::size_t>(across * down));
    for (int by = 0; by < down; ++by) {
      for (int bx = 0; bx < across; ++bx) {
        const std::uint16_t want = NearestByDistanceAll(levels, BlockLevels(p, bx, by),
                                                        BlockInside(p.width, p.height, bx, by));
        ASSERT_EQ(index[static_cast<std::size_t>(by * across + bx)], want)
            << "block " << bx << ", " << by;
      }
    }
  }
}

// Of neurons equally near, the lowest index, whichever side of the
// block's brightness it lies and wherever it comes in the brightness
// order; a neuron given twice is matched as its first copy.
TEST(DistanceMatchTest, EqualErrorsGoToTheLowestIndex) {
  struct Case {
    std::vector<std::array<int, 4>> neurons;
    std::uint16_t want;
  };
  const Case cases[] = {
      {{{11, 10, 10, 10}, {9, 10, 10, 10}}, 0},
      {{{9, 10, 10, 10}, {11, 10, 10, 10}}, 0},
      {{{40, 40, 40, 40}, {10, 10, 11, 10}, {10, 10, 10, 9}}, 1},
      {{{0, 0, 0, 0}, {12, 10, 10, 10}, {10, 10, 10, 10}, {10, 10, 10, 10}}, 2},
      {{{11, 11, 9, 9}, {10, 10, 10, 10}, {10, 10, 10, 10}}, 1},
  };
  const GreyPicture p = {2, 2, {10, 10, 10, 10}, {}};
  for (const Case& c : cases) {
    std::vector<Neuron> W;
    for (const auto& l : c.neurons) W.push_back(NeuronOf(l));
    EXPECT_EQ(Encode(p, W, 1, nullptr, Matching::kDistance), std::vector<std::uint16_t>{c.want})
        << "neurons from " << c.neurons[0][0];
  }
}

// A block past the right edge has the key of a whole block (its edge
// repeated), but only its own pixels count: it takes the neuron matching
// those, not the one the whole block with that key took before it.
TEST(DistanceMatchTest, ABlockPastTheEdgeIsNotTheWholeBlockOfItsKey) {
  const GreyPicture p = {3, 2, {20, 20, 20, 30, 30, 30}, {}};
  const std::vector<Neuron> W = {NeuronOf({20, 63, 30, 63}), NeuronOf({21, 21, 30, 30})};
  EXPECT_EQ(Encode(p, W, 1, nullptr, Matching::kDistance), (std::vector<std::uint16_t>{1, 0}));
}

TEST(DistanceMatchTest, ParseMatching) {
  EXPECT_EQ(ParseMatching("dot"), Matching::kDot);
  EXPECT_EQ(ParseMatching("distance"), Matching::kDistance);
  for (const char* bad : {"", "Dot", "distance ", "l2"}) EXPECT_FALSE(ParseMatching(bad)) << bad;
}

}  // namespace

#include "vq/deblock.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "block/block.h"
#include "platform/dac.h"
#include "support/deblock_reference.h"
#include "vq/vq.h"

namespace {

// Soft slopes, flat 2 x 2 blocks on some rows, grain and a few hard edges:
// every kind of edge the filter decides on.
std::vector<std::uint8_t> Mixed(int width, int height, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> v;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int level = 20 + (x / 2) * 3 % 17 + (y / 2) * 2 % 13;
      if ((y / 8) % 2 == 1) level += static_cast<int>(random() % 9) - 4;
      if (x % 11 == 10) level += 20;
      v.push_back(static_cast<std::uint8_t>(std::clamp(level, 0, 63)));
    }
  }
  return v;
}

TEST(DeblockTest, BandsAndThreadsGiveThePlainLoopsLevels) {
  // Heights one either side of the band's rows and of two bands, and the
  // smallest; widths odd and even, a block or two across, and either side
  // of a vector of 32 levels past the edges of a row's ends.
  for (const int height : {1, 2, 3, 4, 5, kDeblockBandRows - 1, kDeblockBandRows,
                           kDeblockBandRows + 1, kDeblockBandRows + 2, 2 * kDeblockBandRows - 1,
                           2 * kDeblockBandRows, 2 * kDeblockBandRows + 1}) {
    for (const int width : {1, 2, 3, 4, 5, 33, 34, 35, 36, 66, 67}) {
      const std::vector<std::uint8_t> in = Mixed(width, height, static_cast<unsigned>(height));
      for (int strength = 0; strength <= kDeblockStrengths; ++strength) {
        const std::vector<std::uint8_t> want = DeblockReference(in, width, height, strength);
        for (const int threads : {1, 4}) {
          std::vector<std::uint8_t> got = in;
          Deblock(got, width, height, strength, threads);
          ASSERT_EQ(got, want) << width << " x " << height << ", strength " << strength << ", "
                               << threads << " threads";
        }
      }
    }
  }
}

// One row of `values`, each repeated twice (flat blocks), `rows` rows of it.
std::vector<std::uint8_t> Staircase(const std::vector<int>& values, int rows) {
  std::vector<std::uint8_t> v;
  for (int y = 0; y < rows; ++y)
    for (const int level : values) v.insert(v.end(), 2, static_cast<std::uint8_t>(level));
  return v;
}

TEST(DeblockTest, AStaircaseOfFlatBlocksBecomesItsRamp) {
  // Steps of 4 across flat blocks: from strength 3 (steps up to 4) every
  // pixel beside an edge moves a quarter step, and the rows read as a ramp
  // of 2 a pixel; the picture's first and last pixels have no edge.
  const std::vector<std::uint8_t> in = Staircase({8, 12, 16, 20}, 2);
  const std::vector<std::uint8_t> ramp = {8, 9, 11, 13, 15, 17, 19, 20};
  for (int strength = 0; strength <= kDeblockStrengths; ++strength) {
    std::vector<std::uint8_t> got = in;
    Deblock(got, 8, 2, strength, 1);
    const std::vector<std::uint8_t> row(got.begin(), got.begin() + 8);
    EXPECT_EQ(row, strength >= 3 ? ramp : std::vector<std::uint8_t>(in.begin(), in.begin() + 8))
        << "strength " << strength;
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 8, got.begin() + 8))
        << "strength " << strength;
  }
  // The same steps down the picture: the columns.
  std::vector<std::uint8_t> column;
  for (const int level : {8, 12, 16, 20})
    column.insert(column.end(), 4, static_cast<std::uint8_t>(level));
  Deblock(column, 2, 8, 3, 1);
  for (int y = 0; y < 8; ++y) {
    EXPECT_EQ(column[static_cast<std::size_t>(2 * y)], ramp[static_cast<std::size_t>(y)]) << y;
    EXPECT_EQ(column[static_cast<std::size_t>(2 * y + 1)], ramp[static_cast<std::size_t>(y)]) << y;
  }
}

TEST(DeblockTest, EdgesAndTextureAreLeftAlone) {
  // For each strength, the step it smooths at most and one more, and the
  // most a block's own pixels may differ and one more.
  for (int strength = 1; strength <= kDeblockStrengths; ++strength) {
    const DeblockLimits s = kDeblockLimits[strength - 1];
    struct Case {
      std::vector<std::uint8_t> row;  // p1 p0 q0 q1
      bool moved;
    };
    const int a = 20;
    const Case cases[] = {
        {{a, a, static_cast<std::uint8_t>(a + s.step), static_cast<std::uint8_t>(a + s.step)},
         true},
        {{a, a, static_cast<std::uint8_t>(a + s.step + 1),
          static_cast<std::uint8_t>(a + s.step + 1)},
         false},
        {{static_cast<std::uint8_t>(a - s.inner), a, a + 2, a + 2}, true},
        {{static_cast<std::uint8_t>(a - s.inner - 1), a, a + 2, a + 2}, false},
        {{a, a, a + 2, static_cast<std::uint8_t>(a + 2 + s.inner)}, true},
        {{a, a, a + 2, static_cast<std::uint8_t>(a + 2 + s.inner + 1)}, false},
        {{a, a, a + 1, a + 1}, false},  // a step of 1 moves by nothing
    };
    for (const Case& c : cases) {
      std::vector<std::uint8_t> got = c.row;
      Deblock(got, 4, 1, strength, 1);
      EXPECT_EQ(got != c.row, c.moved)
          << "strength " << strength << ": " << int{c.row[0]} << " " << int{c.row[1]} << " | "
          << int{c.row[2]} << " " << int{c.row[3]};
    }
  }
  // A hard edge between two flat regions, down and across: no strength
  // moves it.
  std::vector<std::uint8_t> edge;
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) edge.push_back(x < 2 || y < 2 ? 10 : 27);
  for (int strength = 1; strength <= kDeblockStrengths; ++strength) {
    std::vector<std::uint8_t> got = edge;
    Deblock(got, 6, 6, strength, 1);
    EXPECT_EQ(got, edge) << "strength " << strength;
  }
}

Neuron Flat(unsigned level) {
  Neuron w{};
  BlockVector({level, level, level, level}, w.data());
  return w;
}

TEST(DeblockTest, DeblockedGrey8IsTheFilteredDecodeShownWhateverTheBands) {
  // A codebook of soft and hard blocks, a map of them at random; heights
  // one either side of the band's rows and of two bands.
  std::vector<Neuron> W;
  for (unsigned level = 2; level < 64; level += 6) W.push_back(Flat(level));
  for (const std::array<unsigned, 4>& v :
       {std::array<unsigned, 4>{10, 14, 10, 14}, {40, 20, 40, 20}, {5, 5, 60, 60}}) {
    Neuron w{};
    BlockVector(v, w.data());
    W.push_back(w);
  }
  std::mt19937 random(7);
  for (const int height :
       {1, 2, 3, kDeblockBandRows - 1, kDeblockBandRows, kDeblockBandRows + 1,
        2 * kDeblockBandRows - 1, 2 * kDeblockBandRows, 2 * kDeblockBandRows + 1}) {
    for (const int width : {1, 5, 34}) {
      std::vector<std::uint16_t> index(static_cast<std::size_t>(BlocksAcross(width)) *
                                       static_cast<std::size_t>(BlocksAcross(height)));
      for (std::uint16_t& k : index) k = static_cast<std::uint16_t>(random() % W.size());
      const std::vector<std::uint8_t> decoded = Decode(W, index, width, height);
      for (const int strength : {0, 3, kDeblockStrengths}) {
        std::vector<std::uint8_t> want = DeblockReference(decoded, width, height, strength);
        for (std::uint8_t& v : want) v = DacTo8Bit(v);
        for (const int threads : {1, 4}) {
          ASSERT_EQ(DeblockedGrey8(W, index, width, height, strength, threads), want)
              << width << " x " << height << ", strength " << strength << ", " << threads
              << " threads";
        }
      }
    }
  }
}

TEST(DeblockTest, TheChoiceIsTheStrengthOfLeastError) {
  // Flat neurons at every fourth level, a picture of slopes matched to
  // them: the strength of least error, the lowest of equal ones, around
  // the band's rows.
  std::vector<Neuron> W;
  for (unsigned level = 2; level < 64; level += 4) W.push_back(Flat(level));
  for (const int height :
       {1, 3, kDeblockBandRows - 1, kDeblockBandRows, kDeblockBandRows + 1, kDeblockBandRows + 3}) {
    for (const int width : {1, 7, 40}) {
      GreyPicture picture;
      picture.width = width;
      picture.height = height;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          picture.level.push_back(static_cast<std::uint8_t>(10 + (x + y) * 40 / (width + height)));
      const std::vector<std::uint16_t> index = Encode(picture, W, 1);
      const std::vector<std::uint8_t> decoded = Decode(W, index, width, height);
      const int want = ChooseDeblockReference(picture.level, decoded, width, height);
      for (const int threads : {1, 3}) {
        EXPECT_EQ(ChooseDeblock(picture, W, index, threads), want)
            << width << " x " << height << ", " << threads << " threads";
      }
      if (width == 40 && height > 3) {
        EXPECT_GT(want, 0) << "a slope is smoothed";
      }
    }
  }
  // A picture its codebook gives exactly: every strength ties or loses,
  // and the filter stays off.
  GreyPicture exact;
  exact.width = exact.height = 8;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) exact.level.push_back(static_cast<std::uint8_t>(2 + 4 * (x / 2)));
  EXPECT_EQ(ChooseDeblock(exact, W, Encode(exact, W, 1)), 0);
}

}  // namespace

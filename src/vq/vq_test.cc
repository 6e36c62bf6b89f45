#include "vq/vq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "codebook/codebook_reader.h"
#include "codebook/normalize.h"
#include "picture/png_file.h"
#include "support/scratch_dir.h"
#include "vq/band_encoder.h"

namespace {

// A picture whose pixel (x, y) has level v[y][x]; its 8-bit grey is 4 v.
GreyPicture Picture(const std::vector<std::vector<int>>& v) {
  GreyPicture p;
  p.height = static_cast<int>(v.size());
  p.width = static_cast<int>(v[0].size());
  for (const auto& row : v) {
    for (int level : row) {
      p.level.push_back(GreyLevel(4 * level, 4 * level, 4 * level));
      p.grey8.push_back(Grey8(4 * level, 4 * level, 4 * level));
    }
  }
  return p;
}

Neuron VectorOf(int a, int b, int c, int d) {
  std::uint16_t x[5] = {static_cast<std::uint16_t>(4 * a), static_cast<std::uint16_t>(4 * b),
                        static_cast<std::uint16_t>(4 * c), static_cast<std::uint16_t>(4 * d), 0};
  Neuron w;
  Normaliza_X(x, w.data(), 4);
  return w;
}

// 3 x 2 levels, worked out by hand: the left block (0 1 / 0 2) goes to the
// black neuron and comes back as 0s (errors 1 and 2); the right one (63,
// its edge repeated) to the white neuron, exact on the 64 levels and 3 off
// on the 8-bit grey (252 against 255).
TEST(VqTest, FiguresOfASmallPicture) {
  const GreyPicture p = Picture({{0, 1, 63}, {0, 2, 63}});
  EXPECT_EQ(p.grey8[2], 252);
  const std::vector<Neuron> W = {VectorOf(0, 0, 0, 0), VectorOf(63, 63, 63, 63)};
  const std::vector<std::uint16_t> index = Encode(p, W);
  ASSERT_EQ(index, (std::vector<std::uint16_t>{0, 1}));
  const std::vector<std::uint8_t> recon = Decode(W, index, p.width, p.height);
  EXPECT_EQ(recon, (std::vector<std::uint8_t>{0, 0, 63, 0, 0, 63}));
  const Figures f = Measure(p, W, index);
  EXPECT_EQ(f.neurons, 2);
  EXPECT_EQ(f.blocks, 2);
  EXPECT_EQ(f.used, 2);
  EXPECT_DOUBLE_EQ(f.mse, 5.0 / 6);
  EXPECT_DOUBLE_EQ(f.psnr, 10 * std::log10(3969 / (5.0 / 6)));
  EXPECT_DOUBLE_EQ(f.psnr8, 10 * std::log10(65025 / ((16 + 64 + 9 + 9) / 6.0)));
  EXPECT_DOUBLE_EQ(f.bpp_fixed, 0.25);
  EXPECT_DOUBLE_EQ(f.bpp_entropy, 0.25);
}

TEST(VqTest, MatchingRules) {
  const GreyPicture p = Picture({{10, 20}, {30, 40}});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Neuron same = VectorOf(10, 20, 30, 40), black = VectorOf(0, 0, 0, 0);
  const struct {
    const char* name;
    std::vector<Neuron> W;
    std::uint16_t index;
  } cases[] = {
      {"equal largest values: the higher index", {same, black, same}, 2},
      {"no threshold: the nearest, however far", {black, VectorOf(63, 0, 0, 0)}, 0},
      {"NaN never wins", {same, {nan, 0, 0, 0, 0}}, 0},
      {"all NaN: neuron 0", {{nan, nan, nan, nan, nan}, {nan, 0, 0, 0, 0}}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Encode(p, c.W)[0], c.index) << c.name;
}

// The first index at or past N is named; N - 1 is the last a map may hold.
TEST(VqTest, IndicesPastTheCodebookAreBadArguments) {
  EXPECT_TRUE(IndexPastCodebook({}, 0).ok());
  EXPECT_TRUE(IndexPastCodebook(std::vector<std::uint16_t>{0, 4, 2}, 5).ok());
  const Status past = IndexPastCodebook(std::vector<std::uint16_t>{0, 5, 9}, 5);
  EXPECT_EQ(past.code(), StatusCode::kBadArgument);
  EXPECT_EQ(past.message(), "index 5 past the codebook's 5 neurons");
}

TEST(VqTest, LevelsShowAsTheWindowShowsThem) {
  EXPECT_EQ(DacTo8Bit(0), 0);
  EXPECT_EQ(DacTo8Bit(21), 85);
  EXPECT_EQ(DacTo8Bit(63), 255);
}

// A large picture is encoded on threads: the same map as on one.
// A piece of rows a 65,536 blocks: 2048 x 1024 pixels (8 x 65,536 blocks)
// are 8 pieces, one block row fewer 7, for 8 threads or 3 taking them;
// EncodeInto gives it too, over a map not zeroed.
TEST(VqTest, ThreadsGiveTheSameMap) {
  for (const int height : {1024, 1022}) {
    SCOPED_TRACE(height);
    std::vector<std::vector<int>> v(static_cast<std::size_t>(height), std::vector<int>(2048));
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < 2048; ++x) v[y][x] = (x * 7 + y * 3 + (x * y) % 11) % 64;
    const GreyPicture p = Picture(v);
    std::vector<Neuron> W;
    for (int k = 0; k < 40; ++k)
      W.push_back(VectorOf(k % 64, (k * 5) % 64, (k * 11) % 64, (k * 3) % 64));
    const std::vector<std::uint16_t> one = Encode(p, W, 1);
    EXPECT_EQ(one, Encode(p, W, 8));
    EXPECT_EQ(one, Encode(p, W, 3));
    for (const int threads : {1, 8}) {
      std::vector<std::uint16_t> in_place(one.size(), 0xFFFF);
      EncodeInto(p, W, in_place, threads, Matching::kDot);
      EXPECT_EQ(in_place, one) << threads << " threads";
    }
  }
}

// From 2^20 blocks on the threads share one memo of every key: pictures a
// block row either side of that give each block the neuron the plain
// search over every neuron gives it, levels past 63 (which the memo cannot
// hold) among them, on one thread and on several.
TEST(VqTest, TheSharedMemoGivesEachBlockItsNeuron) {
  std::vector<Neuron> W;
  for (int k = 0; k < 60; ++k)
    W.push_back(VectorOf(k % 64, (k * 5) % 64, (k * 11) % 64, (k * 3) % 64));
  const BlockMatcher plain(W, SearchScalar);
  for (const int height : {2046, 2048}) {
    SCOPED_TRACE(height);
    GreyPicture p;
    p.width = 2048;
    p.height = height;
    p.level.resize(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(height));
    std::uint32_t noise = 7;
    for (std::uint8_t& v : p.level) {
      noise = noise * 1103515245u + 12345u;
      // Few levels, keys met again and again, each of a level's six bits
      // set in some, since the memo's place of a key interleaves them.
      constexpr std::uint8_t kLevels[8] = {0, 1, 2, 4, 8, 16, 32, 63};
      v = kLevels[noise >> 29];
    }
    p.level[5] = 64;
    p.level[6] = 255;
    for (const int threads : {1, 4}) {
      const std::vector<std::uint16_t> index = Encode(p, W, threads);
      for (int by = 0; by < height / 2; ++by) {
        for (int bx = 0; bx < p.width / 2; ++bx) {
          float X[5];
          BlockVector(BlockLevels(p, bx, by), X);
          ASSERT_EQ(index[static_cast<std::size_t>(by) * 1024 + static_cast<std::size_t>(bx)],
                    plain.Match(X))
              << threads << " threads, block " << bx << ", " << by;
        }
      }
    }
  }
}

// A codebook file may hold 65,535 neurons, far more than cbgen's table:
// the encoder takes them all (and writes no table past its end).
TEST(VqTest, CodebooksLargerThanCbgensTable) {
  const GreyPicture p = Picture({{10, 20}, {30, 40}});
  std::vector<Neuron> W(65535, VectorOf(63, 0, 63, 0));
  W[65534] = VectorOf(10, 20, 30, 40);
  EXPECT_EQ(Encode(p, W), (std::vector<std::uint16_t>{65534}));
  W[65533] = W[65534];
  EXPECT_EQ(Encode(p, W, 1, SearchScalar), (std::vector<std::uint16_t>{65534}))
      << "the later of equals";
}

}  // namespace

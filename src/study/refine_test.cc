#include "study/refine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "vq/vq.h"

namespace {

// A row of six flat blocks: three of level 10, one of 14, two of 40, and
// neurons at flat 10 and flat 40. Worked by hand:
//  - iteration 0: the 14 goes to the 10 (16 squared levels a pixel, 64 in
//    all, over 24 pixels);
//  - iteration 1: the first neuron moves to the mean of its four blocks,
//    level (3 x 10 + 14) / 4 = 11: errors 1 a pixel for the three 10s and 9
//    for the 14, 48 in all; no block changes neuron, so it stops there and
//    keeps this iterate, the better one.
TEST(RefineTest, AHandWorkedCase) {
  GreyPicture p{12, 2, {}, {}};
  const int block_level[] = {10, 10, 10, 14, 40, 40};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 12; ++x) p.level.push_back(static_cast<std::uint8_t>(block_level[x / 2]));
  std::vector<Neuron> W(2);
  BlockVector({10, 10, 10, 10}, W[0].data());
  BlockVector({40, 40, 40, 40}, W[1].data());
  std::vector<RefineStep> steps;
  const std::vector<Neuron> refined =
      Refine(W, TallyOf(p), 20, false, 1, [&](const RefineStep& s) { steps.push_back(s); });
  ASSERT_EQ(steps.size(), 2u);
  const double psnr[] = {10 * std::log10(63.0 * 63.0 / (64.0 / 24)),
                         10 * std::log10(63.0 * 63.0 / (48.0 / 24))};
  for (int t = 0; t < 2; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(steps[t].iteration, t);
    EXPECT_NEAR(steps[t].psnr, psnr[t], 1e-9);
    EXPECT_EQ(steps[t].used, 2);
    EXPECT_EQ(steps[t].neurons, 2);
    EXPECT_EQ(steps[t].changed, 0);
  }
  ASSERT_EQ(refined.size(), 2u);
  EXPECT_EQ(BlockOf(refined[0]), (std::array<std::uint8_t, 4>{11, 11, 11, 11}));
  EXPECT_EQ(BlockOf(refined[1]), (std::array<std::uint8_t, 4>{40, 40, 40, 40}));
}

// More distinct blocks than eight chunks of matching (4096 each), so that
// each of eight threads gets a chunk and neurons to sum: the same iterates
// and the same codebook on one thread and on eight.
TEST(RefineTest, EightThreadsGiveOneThreadsIterates) {
  GreyPicture p{512, 260, {}, {}};
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const auto b = static_cast<std::uint32_t>((y / 2) * 256 + x / 2);
      const std::uint32_t mixed = (b * 2654435761u) & 0xFFFFFFu;  // every block its own
      p.level.push_back(static_cast<std::uint8_t>(mixed >> (6 * ((y % 2) * 2 + x % 2)) & 63));
    }
  }
  const BlockTally tally = TallyOf(p);
  ASSERT_GT(tally.entries.size(), 8u * 4096);
  std::vector<Neuron> W(40);
  for (unsigned k = 0; k < W.size(); ++k)
    BlockVector({k * 5 % 64, k * 11 % 64, k * 17 % 64, k * 23 % 64}, W[k].data());
  std::vector<double> psnr[2];
  std::vector<Neuron> refined[2];
  for (int i = 0; i < 2; ++i) {
    refined[i] = Refine(W, tally, 3, true, i == 0 ? 1 : 8,
                        [&](const RefineStep& s) { psnr[i].push_back(s.psnr); });
  }
  EXPECT_EQ(psnr[0], psnr[1]);
  EXPECT_EQ(psnr[0].size(), 4u);
  ASSERT_EQ(refined[0].size(), refined[1].size());
  EXPECT_EQ(0,
            std::memcmp(refined[0].data(), refined[1].data(), refined[0].size() * sizeof(Neuron)));
}

}  // namespace

#include "study/refine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "block/block.h"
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

// A picture of 2 x 2 blocks side by side, each given by its four levels.
GreyPicture RowOfBlocks(const std::vector<std::array<unsigned, 4>>& blocks) {
  GreyPicture p{2 * static_cast<int>(blocks.size()), 2, {}, {}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < p.width; ++x)
      p.level.push_back(static_cast<std::uint8_t>(
          blocks[static_cast<std::size_t>(x / 2)][static_cast<std::size_t>(y * 2 + x % 2)]));
  return p;
}

Neuron NeuronOf(const std::array<unsigned, 4>& levels) {
  Neuron w;
  BlockVector(levels, w.data());
  return w;
}

// Both refines return their best iterate, the first of equals, not their
// last. A run of up to t iterations ends on iterate t, so it must return
// what the run stopped at its best iterate b (the first best of iterates
// 0 .. t) returns: iterate b itself, that run's last and best. Checked for
// every t on a run that goes past its best (iterations under the matching
// rule need not gain PSNR) and on one neuron flat 10 over blocks flat 9
// and flat 12, whose iteration-1 neuron errs by as much: a tie, which
// iteration 0 wins. (An iteration on the levels never costs more than the
// one before, so the entropy-constrained run ends on its best or on a tie
// with it.)
TEST(RefineTest, BothRefinesReturnTheirBestIterateTheFirstOfEquals) {
  // 32 x 24 pixels of a slope with noise, and four random neurons.
  std::mt19937 random(108), draw(1108);
  GreyPicture slope{32, 24, {}, {}};
  for (int y = 0; y < slope.height; ++y)
    for (int x = 0; x < slope.width; ++x)
      slope.level.push_back(static_cast<std::uint8_t>(
          std::clamp(x + y / 2 + static_cast<int>(random() % 9) - 4, 0, 63)));
  auto level = [&] { return static_cast<unsigned>(draw() % 64); };
  std::vector<Neuron> four;
  for (int k = 0; k < 4; ++k) four.push_back(NeuronOf({level(), level(), level(), level()}));
  const BlockTally slope_tally = TallyOf(slope),
                   tie_tally = TallyOf(RowOfBlocks({{9, 9, 9, 9}, {12, 12, 12, 12}}));
  const std::vector<Neuron> flat10 = {NeuronOf({10, 10, 10, 10})};
  constexpr double kMatched = -1;  // LloydIterations, not a lambda
  const struct {
    const char* name;
    const BlockTally& tally;
    const std::vector<Neuron>& W;
    double lambda;
    EmptyNeuron empty;
  } cases[] = {
      {"past its best, empty neurons kept", slope_tally, four, kMatched, EmptyNeuron::kKept},
      {"past its best, empty neurons dropped", slope_tally, four, kMatched, EmptyNeuron::kDropped},
      {"past its best, empty neurons reseeded", slope_tally, four, kMatched,
       EmptyNeuron::kReseeded},
      {"a tie", tie_tally, flat10, kMatched, EmptyNeuron::kKept},
      {"a tie on the levels", tie_tally, flat10, 0, EmptyNeuron::kKept},
      {"a tie on the levels, weighing the rate", tie_tally, flat10, 20, EmptyNeuron::kKept},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each iterate's figure, the higher the better.
    auto run = [&](int iterations, std::vector<double>* figures) {
      if (c.lambda == kMatched) {
        return LloydIterations(c.W, c.tally, iterations, c.empty, 1,
                               [&](const RefineStep& s) { figures->push_back(s.psnr); });
      }
      return RefineEntropyConstrained(c.W, c.tally, iterations, c.lambda, 1,
                                      [&](const RefineStep& s) { figures->push_back(-s.cost); });
    };
    std::vector<double> figures;
    run(30, &figures);
    ASSERT_LT(figures.size(), 31u) << "the run stops by itself";
    bool past_best = false;
    for (std::size_t t = 0, best = 0; t < figures.size(); ++t) {
      SCOPED_TRACE(t);
      if (figures[t] > figures[best]) best = t;
      past_best = past_best || best != t;
      std::vector<double> unused;
      const std::vector<Neuron> returned = run(static_cast<int>(t), &unused),
                                at_best = run(static_cast<int>(best), &unused);
      ASSERT_EQ(returned.size(), at_best.size());
      EXPECT_EQ(0, std::memcmp(returned.data(), at_best.data(), returned.size() * sizeof(Neuron)));
    }
    EXPECT_TRUE(past_best) << "the case shows nothing";
  }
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

// The entropy in bits of shares of blocks.
double Entropy(const std::vector<double>& blocks) {
  double all = 0, h = 0;
  for (double b : blocks) all += b;
  for (double b : blocks) h -= b / all * std::log2(b / all);
  return h;
}

// Seven blocks: four flat 10s, a flat 14 and two others, (20 20 / 30 30)
// and (21 22 / 30 33); neurons flat 10, flat 14 and (20 20 / 30 30), each
// block matched at first to the neuron it equals. Worked by hand (per
// block: D squared levels, R bits):
//  - iteration 0: only (21 22 / 30 33) is off, by 1 + 4 + 0 + 9 = 14, so
//    D = 2; the shares are 4, 1 and 2 of 7.
//  - iteration 1: the third neuron moves to the mean (20.5 21 / 30 31.5),
//    rounded (21 21 / 30 32). The flat 14 goes to the flat 10 when
//    64 + L log2(7/4) < L log2 7, that is when L > 32:
//    - below, nothing changes neuron: D = (6 + 2) / 7, and it stops;
//    - above, the flat-14 neuron has no block left: D = (64 + 6 + 2) / 7
//      with shares 5 and 2 of 7.
//  - iteration 2 (above 32): the flat-14 neuron is dropped, the first one
//    moves to the rounded mean of 10, 10, 10, 10, 14, 11:
//    D = (4 x 4 + 4 x 9 + 6 + 2) / 7, and nothing changes neuron.
TEST(RefineEntropyConstrainedTest, AHandWorkedCase) {
  const GreyPicture p = RowOfBlocks({{10, 10, 10, 10},
                                     {10, 10, 10, 10},
                                     {14, 14, 14, 14},
                                     {20, 20, 30, 30},
                                     {10, 10, 10, 10},
                                     {21, 22, 30, 33},
                                     {10, 10, 10, 10}});
  const std::vector<Neuron> W = {NeuronOf({10, 10, 10, 10}), NeuronOf({14, 14, 14, 14}),
                                 NeuronOf({20, 20, 30, 30})};
  struct Step {
    double distortion, rate;
    int used, neurons;
    long long changed;
  };
  const double h412 = Entropy({4, 1, 2}), h52 = Entropy({5, 2});
  const std::vector<Step> kept = {{2, h412, 3, 3, 0}, {8.0 / 7, h412, 3, 3, 0}};
  const std::vector<Step> dropped = {
      {2, h412, 3, 3, 0}, {72.0 / 7, h52, 2, 3, 1}, {60.0 / 7, h52, 2, 2, 0}};
  const std::vector<std::array<unsigned, 4>> three = {
      {10, 10, 10, 10}, {14, 14, 14, 14}, {21, 21, 30, 32}};
  const std::vector<std::array<unsigned, 4>> two = {{11, 11, 11, 11}, {21, 21, 30, 32}};
  const struct {
    double lambda;
    const std::vector<Step>& steps;
    const std::vector<std::array<unsigned, 4>>& neurons;  // the last iterate, the best
  } cases[] = {{0, kept, three}, {31, kept, three}, {33, dropped, two}, {100, dropped, two}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lambda);
    std::vector<RefineStep> steps;
    const std::vector<Neuron> refined = RefineEntropyConstrained(
        W, TallyOf(p), 20, c.lambda, 1, [&](const RefineStep& s) { steps.push_back(s); });
    ASSERT_EQ(steps.size(), c.steps.size());
    for (std::size_t t = 0; t < steps.size(); ++t) {
      SCOPED_TRACE(t);
      const Step& e = c.steps[t];
      EXPECT_EQ(steps[t].iteration, static_cast<int>(t));
      EXPECT_NEAR(steps[t].distortion, e.distortion, 1e-12);
      EXPECT_NEAR(steps[t].psnr, 10 * std::log10(63.0 * 63.0 / (e.distortion * 7 / 28)), 1e-9);
      EXPECT_NEAR(steps[t].rate, e.rate, 1e-12);
      EXPECT_NEAR(steps[t].cost, e.distortion + c.lambda * e.rate, 1e-9);
      EXPECT_EQ(steps[t].used, e.used);
      EXPECT_EQ(steps[t].neurons, e.neurons);
      EXPECT_EQ(steps[t].changed, e.changed);
    }
    ASSERT_EQ(refined.size(), c.neurons.size());
    for (std::size_t k = 0; k < refined.size(); ++k) {
      SCOPED_TRACE(k);
      // Stored as the Normaliza_X vector of 4 x the rounded mean, whose
      // levels are that mean.
      const std::array<unsigned, 4>& v = c.neurons[k];
      EXPECT_EQ(0, std::memcmp(refined[k].data(), NeuronOf(v).data(), sizeof(Neuron)));
      EXPECT_EQ(BlockOf(refined[k]),
                (std::array<std::uint8_t, 4>{
                    static_cast<std::uint8_t>(v[0]), static_cast<std::uint8_t>(v[1]),
                    static_cast<std::uint8_t>(v[2]), static_cast<std::uint8_t>(v[3])}));
    }
  }
}

// Eight flat blocks: four of 10, three of 16 and one of 6, matched at
// first to neurons flat 10, flat 16 and flat 6, each to the one it equals.
// Worked by hand (per block: D squared levels, 4 x the difference squared;
// a neuron's share s of 8 costs L log2(8 / s)):
//  - iteration 0: D = 0, the shares 4, 3 and 1.
//  - iteration 1: the means stay where they are. The 6 goes to the 10 as
//    64 < L log2(4 / 1), L > 32; a 16 would go to the 10 only past
//    144 = L log2(4 / 3), L = 347. Between: D = 64 / 8, the shares 5 and 3,
//    and the flat-6 neuron has no block left.
//  - iteration 2: it is dropped, and the first neuron moves to the rounded
//    mean of 10, 10, 10, 10 and 6, 9. A 16 now goes to the 9 when
//    4 x 7^2 = 196 <= L log2(5 / 3) (a tie to the earlier neuron), from
//    L = 266 on: the last iteration's shares decide it (iteration 0's, 4
//    and 3, would keep the 16s up to L = 472). Below, nothing changes neuron
//    and D = (4 x 4 + 36) / 8; above, all three 16s go: D = (16 + 36 +
//    3 x 196) / 8, and the rate is 0.
// Either way iteration 2 is the best, (9, 16).
TEST(RefineEntropyConstrainedTest, TheLastIterationsSharesDecideOnceANeuronIsDropped) {
  auto flat = [](unsigned v) { return std::array<unsigned, 4>{v, v, v, v}; };
  const GreyPicture p =
      RowOfBlocks({flat(10), flat(16), flat(10), flat(6), flat(16), flat(10), flat(16), flat(10)});
  const std::vector<Neuron> W = {NeuronOf(flat(10)), NeuronOf(flat(16)), NeuronOf(flat(6))};
  struct Step {
    double distortion, rate;
    int used, neurons;
    long long changed;
  };
  const double h431 = Entropy({4, 3, 1}), h53 = Entropy({5, 3});
  const struct {
    double lambda;
    Step last;
  } cases[] = {{260, {52.0 / 8, h53, 2, 2, 0}}, {270, {640.0 / 8, 0, 1, 2, 3}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lambda);
    std::vector<RefineStep> steps;
    const std::vector<Neuron> refined = RefineEntropyConstrained(
        W, TallyOf(p), 2, c.lambda, 1, [&](const RefineStep& s) { steps.push_back(s); });
    const Step expected[] = {{0, h431, 3, 3, 0}, {8, h53, 2, 3, 1}, c.last};
    ASSERT_EQ(steps.size(), 3u);
    for (std::size_t t = 0; t < steps.size(); ++t) {
      SCOPED_TRACE(t);
      const Step& e = expected[t];
      EXPECT_NEAR(steps[t].distortion, e.distortion, 1e-12);
      EXPECT_NEAR(steps[t].rate, e.rate, 1e-12);
      EXPECT_NEAR(steps[t].cost, e.distortion + c.lambda * e.rate, 1e-9);
      EXPECT_EQ(steps[t].used, e.used);
      EXPECT_EQ(steps[t].neurons, e.neurons);
      EXPECT_EQ(steps[t].changed, e.changed);
    }
    ASSERT_EQ(refined.size(), 2u);
    EXPECT_EQ(0, std::memcmp(refined[0].data(), NeuronOf(flat(9)).data(), sizeof(Neuron)));
    EXPECT_EQ(0, std::memcmp(refined[1].data(), NeuronOf(flat(16)).data(), sizeof(Neuron)));
  }
}

// A neuron stored as BlockVector of levels gives those levels back through
// BlockOf, from the darkest blocks to the brightest (where the augmented
// component is least).
TEST(RefineEntropyConstrainedTest, StoredLevelsComeBack) {
  const unsigned edges[] = {0, 1, 31, 32, 62, 63};
  for (unsigned a : edges)
    for (unsigned b : edges)
      for (unsigned c : edges)
        for (unsigned d : edges) {
          const std::array<std::uint8_t, 4> levels = {
              static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b),
              static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(d)};
          EXPECT_EQ(BlockOf(NeuronOf({a, b, c, d})), levels);
        }
}

// Pixels outside the picture count in no sum: a block past the right edge
// (its inside pixels 0 and 2) and a full one, sharing one neuron, and the
// edge block alone, whose missing components keep the neuron's levels.
TEST(RefineEntropyConstrainedTest, OnlyPixelsInsideCount) {
  const struct {
    int width;
    std::vector<std::uint8_t> levels;
    std::array<unsigned, 4> start, mean;
    double distortion;  // iteration 0's, per block
  } cases[] = {
      // (10 20 / 30 40) and (50 . / 60 .): means (30 20 / 45 40); against
      // (40 30 / 50 40): 900 + 100 + 400 + 0 + 100 + 100 over 2 blocks.
      {3, {10, 20, 50, 30, 40, 60}, {40, 30, 50, 40}, {30, 20, 45, 40}, 800},
      // (50 . / 61 .) alone: against (40 30 / 50 40), 100 + 121.
      {1, {50, 61}, {40, 30, 50, 40}, {50, 30, 61, 40}, 221},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    const GreyPicture p{c.width, 2, c.levels, {}};
    std::vector<RefineStep> steps;
    const std::vector<Neuron> refined = RefineEntropyConstrained(
        {NeuronOf(c.start)}, TallyOf(p), 1, 0, 1, [&](const RefineStep& s) { steps.push_back(s); });
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].distortion, c.distortion);
    EXPECT_EQ(steps[0].rate, 0);
    ASSERT_EQ(refined.size(), 1u);
    EXPECT_EQ(0, std::memcmp(refined[0].data(), NeuronOf(c.mean).data(), sizeof(Neuron)));
  }
}

// A picture of `n` blocks in a row, each of other levels than the rest.
GreyPicture DistinctBlocks(std::uint32_t n) {
  std::vector<std::array<unsigned, 4>> blocks;
  for (std::uint32_t b = 0; b < n; ++b) {
    const std::uint32_t mixed = (b * 2654435761u) & 0xFFFFFFu;  // one to one below 2^24
    blocks.push_back({mixed & 63, mixed >> 6 & 63, mixed >> 12 & 63, mixed >> 18 & 63});
  }
  return RowOfBlocks(blocks);
}

// The squared error per block of every block to its nearest neuron on the
// levels, by a plain loop.
double NearestDistortion(const BlockTally& tally, const std::vector<Neuron>& W) {
  double sum = 0;
  for (const BlockTally::Entry& e : tally.entries) {
    const std::array<unsigned, 4> v = WindowLevels(e.key);
    long long least = -1;
    for (const Neuron& w : W) {
      const std::array<std::uint8_t, 4> b = BlockOf(w);
      long long error = 0;
      for (std::size_t i = 0; i < 4; ++i)
        error += (static_cast<long long>(v[i]) - b[i]) * (static_cast<long long>(v[i]) - b[i]);
      if (least < 0 || error < least) least = error;
    }
    sum += static_cast<double>(least * e.count);
  }
  return sum / static_cast<double>(tally.blocks);
}

// One either side of one and of eight chunks of 4,096 entries, on one
// thread and on eight: the same iterates and bytes; and with lambda 0,
// the one iteration's blocks each went to its nearest neuron (its
// distortion is the plain loop's over the codebook it returns).
TEST(RefineEntropyConstrainedTest, AnyThreadsAndEveryEntryOfEveryChunk) {
  std::vector<Neuron> W;
  for (unsigned k = 0; k < 40; ++k)
    W.push_back(NeuronOf({k * 5 % 64, k * 11 % 64, k * 17 % 64, k * 23 % 64}));
  for (const std::uint32_t n : {4095u, 4097u, 8 * 4096u - 1, 8 * 4096u + 1}) {
    SCOPED_TRACE(n);
    const BlockTally tally = TallyOf(DistinctBlocks(n));
    ASSERT_EQ(tally.entries.size(), n);
    for (const double lambda : {0.0, 20.0}) {
      SCOPED_TRACE(lambda);
      std::vector<double> cost[2];
      std::vector<RefineStep> last[2];
      std::vector<Neuron> refined[2];
      for (int i = 0; i < 2; ++i) {
        refined[i] = RefineEntropyConstrained(W, tally, lambda == 0 ? 1 : 3, lambda, i == 0 ? 1 : 8,
                                              [&](const RefineStep& s) {
                                                cost[i].push_back(s.cost);
                                                last[i].push_back(s);
                                              });
      }
      EXPECT_EQ(cost[0], cost[1]);
      ASSERT_EQ(refined[0].size(), refined[1].size());
      EXPECT_EQ(
          0, std::memcmp(refined[0].data(), refined[1].data(), refined[0].size() * sizeof(Neuron)));
      if (lambda == 0) {
        ASSERT_EQ(last[0].size(), 2u);
        ASSERT_LT(last[0][1].cost, last[0][0].cost) << "iteration 1 is the one returned";
        EXPECT_EQ(last[0][1].distortion, NearestDistortion(tally, refined[0]));
      }
    }
  }
}

// On a picture of smooth and noisy parts, for a table of lambdas: the
// iterate kept costs no more than the codebook given, and a larger lambda
// gives no higher rate and no lower distortion.
TEST(RefineEntropyConstrainedTest, NeverWorseAndLessRateAsLambdaGrows) {
  GreyPicture p{96, 64, {}, {}};
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const auto noise =
          static_cast<int>((static_cast<std::uint32_t>(y * p.width + x) * 2654435761u) >> 29);
      p.level.push_back(static_cast<std::uint8_t>(x < 48 ? (x + y) / 3 : 20 + noise * 4));
    }
  }
  const BlockTally tally = TallyOf(p);
  std::vector<Neuron> W;
  for (unsigned k = 0; k < 64; ++k) W.push_back(NeuronOf({k, (k * 7) % 64, (k * 13) % 64, k}));
  double rate = INFINITY, distortion = -1;
  for (const double lambda : {0.0, 1.0, 4.0, 16.0, 64.0, 256.0}) {
    SCOPED_TRACE(lambda);
    std::vector<RefineStep> steps;
    RefineEntropyConstrained(W, tally, 20, lambda, 2,
                             [&](const RefineStep& s) { steps.push_back(s); });
    ASSERT_GE(steps.size(), 2u);
    const RefineStep kept = *std::min_element(
        steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.cost < b.cost; });
    EXPECT_LT(kept.cost, steps[0].cost);
    EXPECT_LE(kept.rate, rate);
    EXPECT_GE(kept.distortion, distortion);
    rate = kept.rate;
    distortion = kept.distortion;
  }
}

}  // namespace

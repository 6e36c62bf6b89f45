#include "study/kmeans.h"

#include <faiss/Clustering.h>
#include <faiss/IndexFlat.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "block/block.h"
#include "codec/coded_figures.h"
#include "picture/grey_picture.h"
#include "study/refine.h"
#include "support/level_picture.h"
#include "vq/vq.h"

namespace {

GreyPicture Sample(const char* name) {
  GreyPicture p;
  EXPECT_TRUE(ReadPicture(std::string(CBGEN_SOURCE_DIR "/samples/") + name, &p).ok()) << name;
  return p;
}

// A picture of random levels: nearly every block a pattern of its own.
GreyPicture Noise(int width, int height, unsigned seed) {
  std::mt19937 g(seed);
  return LevelPicture(width, height, [&](int, int) { return g() % 64; });
}

// FNV-1a of the neurons' bytes.
std::uint64_t Fingerprint(const std::vector<Neuron>& W) {
  std::uint64_t h = 14695981039346656037ull;
  for (const Neuron& w : W) {
    for (float f : w) {
      std::uint32_t bits = 0;
      std::memcpy(&bits, &f, sizeof bits);
      for (int i = 0; i < 4; ++i) h = (h ^ (bits >> (8 * i) & 0xff)) * 1099511628211ull;
    }
  }
  return h;
}

// FAISS's spherical k-means from the same k-means++ seeds, on every block
// (each pattern weighted by its blocks, no sampling), the best of three
// by its own objective.
std::vector<Neuron> FaissKMeans(const BlockTally& tally, int n, std::uint64_t seed) {
  std::vector<float> x, weights;
  for (const BlockTally::Entry& e : tally.entries) {
    Neuron X;
    BlockVector(WindowLevels(e.key), X.data());
    x.insert(x.end(), X.begin(), X.end());
    weights.push_back(static_cast<float>(e.count));
  }
  // One thread: a team of spinning threads costs far more than it saves
  // on 5 dimensions, most of all on a busy machine.
  omp_set_num_threads(1);
  std::vector<float> best;
  float best_objective = 0;
  for (std::uint64_t run = 0; run < 3; ++run) {
    faiss::ClusteringParameters params;
    params.spherical = true;
    params.niter = kKMeansIterations;
    params.verbose = false;
    params.min_points_per_centroid = 1;
    params.max_points_per_centroid = 1 << 30;
    faiss::Clustering clustering(5, static_cast<std::size_t>(n), params);
    for (const Neuron& w : PlusPlusSeeds(tally, n, 3 * seed + run, 1))
      clustering.centroids.insert(clustering.centroids.end(), w.begin(), w.end());
    faiss::IndexFlatIP index(5);
    clustering.train(static_cast<faiss::Index::idx_t>(weights.size()), x.data(), index,
                     weights.data());
    const float objective = clustering.iteration_stats.back().obj;
    if (best.empty() || objective > best_objective) {
      best = clustering.centroids;
      best_objective = objective;
    }
  }
  std::vector<Neuron> W(static_cast<std::size_t>(n));
  for (std::size_t k = 0; k < W.size(); ++k) {
    for (std::size_t j = 0; j < 5; ++j) W[k][j] = best[5 * k + j];
  }
  return W;
}

// The objective against an independent k-means: the baseline is as good
// as FAISS's from the same seeds, within 0.05 dB.
TEST(KMeansTest, AsGoodAsFaissFromTheSameSeeds) {
  const struct {
    const char* picture;
    int n;
  } cases[] = {{"rose.gif", 16}, {"rose.gif", 64}, {"logo.gif", 32}, {"logo.gif", 128}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.picture) + " " + std::to_string(c.n));
    const GreyPicture picture = Sample(c.picture);
    const BlockTally tally = TallyOf(picture);
    const std::vector<Neuron> ours = KMeansCodebook(tally, c.n, kBaselineSeed, 0);
    ASSERT_EQ(ours.size(), static_cast<std::size_t>(c.n));
    const double psnr = EvaluateCoded({picture}, ours, 1).psnr;
    const double faiss_psnr =
        EvaluateCoded({picture}, FaissKMeans(tally, c.n, kBaselineSeed), 1).psnr;
    EXPECT_GT(psnr, faiss_psnr - 0.05) << "FAISS " << faiss_psnr;
    // Sixteen flat grey neurons, untrained, already give 26 dB on logo.gif.
    EXPECT_GT(psnr, 30.0);
  }
}

// Seeds are patterns of the set: as many as there are, none more.
TEST(KMeansTest, SeedsUpToThePatternsThereAre) {
  GreyPicture p;  // two blocks of one pattern, and one past the edge of another
  p.width = 5;
  p.height = 2;
  p.level = {1, 1, 1, 1, 40, 1, 1, 1, 1, 40};
  const BlockTally tally = TallyOf(p);
  ASSERT_EQ(tally.entries.size(), 2u);
  const std::vector<Neuron> seeds = PlusPlusSeeds(tally, 2, kBaselineSeed, 1);
  ASSERT_EQ(seeds.size(), 2u);
  EXPECT_NE(seeds[0], seeds[1]);
  EXPECT_TRUE(PlusPlusSeeds(tally, 3, kBaselineSeed, 1).empty());
  EXPECT_TRUE(PlusPlusSeeds(tally, 0, kBaselineSeed, 1).empty());
  EXPECT_EQ(KMeansCodebook(tally, 2, kBaselineSeed, 1).size(), 2u);
  EXPECT_TRUE(KMeansCodebook(tally, 3, kBaselineSeed, 1).empty());
}

// A neuron no block goes to: kept, dropped, or moved to the block farthest
// from its neuron, which then has blocks of its own.
TEST(KMeansTest, AnEmptyNeuronIsKeptDroppedOrSeededAgain) {
  GreyPicture p;  // three patterns: dark, mid, and one bright corner
  p.width = 6;
  p.height = 2;
  p.level = {2, 2, 20, 20, 2, 60, 2, 2, 20, 20, 2, 2};
  const BlockTally tally = TallyOf(p);
  Neuron dark;
  BlockVector({2, 2, 2, 2}, dark.data());
  Neuron corner;
  BlockVector({2, 60, 2, 2}, corner.data());
  // A neuron pointing away from every block, and one that takes them all.
  const std::vector<Neuron> W = {{-1, 0, 0, 0, 0}, dark};
  const struct {
    EmptyNeuron empty;
    int neurons, used;  // after the first iteration
  } cases[] = {
      {EmptyNeuron::kKept, 2, 1}, {EmptyNeuron::kDropped, 1, 1}, {EmptyNeuron::kReseeded, 2, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.empty));
    std::vector<RefineStep> steps;
    const std::vector<Neuron> out =
        LloydIterations(W, tally, 1, c.empty, 1, [&](const RefineStep& s) { steps.push_back(s); });
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].used, 1);
    EXPECT_EQ(steps[1].neurons, c.neurons);
    EXPECT_EQ(steps[1].used, c.used);
    if (c.empty == EmptyNeuron::kReseeded) {
      ASSERT_EQ(out.size(), 2u);
      EXPECT_EQ(out[0], corner) << "the block farthest from the neuron of them all";
    }
  }
}

// Every thread gets work (eight chunks and more of distinct blocks), and
// the bytes are the same for any number of them, and in every build: the
// fingerprint is the AVX2 build's and the scalar build's alike.
TEST(KMeansTest, TheSameBytesForAnyThreadsAndBuild) {
  const BlockTally noise = TallyOf(Noise(460, 300, 7));
  ASSERT_GT(noise.entries.size(), 8u * 4096);
  const std::vector<Neuron> one = KMeansCodebook(noise, 24, kBaselineSeed, 1);
  ASSERT_EQ(one.size(), 24u);
  EXPECT_EQ(KMeansCodebook(noise, 24, kBaselineSeed, 8), one);
  EXPECT_EQ(KMeansCodebook(noise, 24, kBaselineSeed, 3), one);
  EXPECT_NE(KMeansCodebook(noise, 24, kBaselineSeed + 1, 8), one);
  const std::vector<Neuron> rose =
      KMeansCodebook(TallyOf(Sample("rose.gif")), 40, kBaselineSeed, 0);
  EXPECT_EQ(Fingerprint(rose), 11585976177868384725u);
  EXPECT_EQ(Fingerprint(one), 11077021309329990761u);
}

// k-means++ as a plain loop over every entry, no chunks and no passing
// over: the first seed drawn by the entries' blocks, then each entry's
// weight its blocks times its squared distance to the
// nearest seed in whole units of 2^-24 (at most 4), a draw of the 64-bit
// generator modulo the total walked entry by entry; when every weight is
// 0, the farthest entry (the earlier of equals).
std::vector<Neuron> PlainSeeds(const BlockTally& tally, int n, std::uint64_t seed) {
  const std::size_t m = tally.entries.size();
  std::vector<Neuron> vectors(m);
  for (std::size_t e = 0; e < m; ++e)
    BlockVector(WindowLevels(tally.entries[e].key), vectors[e].data());
  std::vector<double> nearest(m, 4.0);
  std::vector<std::uint64_t> weight(m);
  // The first seed by blocks alone.
  for (std::size_t e = 0; e < m; ++e)
    weight[e] = static_cast<std::uint64_t>(tally.entries[e].count);
  std::mt19937_64 g(seed);
  std::vector<Neuron> seeds;
  for (int s = 0; s < n; ++s) {
    std::uint64_t total = 0;
    for (std::uint64_t w : weight) total += w;
    std::size_t chosen = 0;
    if (total > 0) {
      std::uint64_t at = g() % total;
      while (at >= weight[chosen]) at -= weight[chosen++];
    } else {
      for (std::size_t e = 1; e < m; ++e) chosen = nearest[e] > nearest[chosen] ? e : chosen;
    }
    seeds.push_back(vectors[chosen]);
    for (std::size_t e = 0; e < m; ++e) {
      const double d = std::min(SquaredDistance(vectors[e], vectors[chosen]), nearest[e]);
      nearest[e] = d;
      weight[e] = static_cast<std::uint64_t>(tally.entries[e].count) *
                  static_cast<std::uint64_t>(std::min(d, 4.0) * 16777216.0);
    }
  }
  return seeds;
}

// The seeds are shared out over chunks of 4,096 entries: one entry either
// side of one and two chunks, on one thread and on three, give the plain
// loop's seeds.
TEST(KMeansTest, SeedsAcrossChunksAreThePlainLoops) {
  const GreyPicture noise = Noise(256, 200, 7);
  const BlockTally all = TallyOf(noise);
  for (const std::size_t entries : {4095, 4096, 4097, 8191, 8192, 8193}) {
    ASSERT_GE(all.entries.size(), entries);
    BlockTally tally = all;
    tally.entries.resize(entries);
    for (const int jobs : {1, 3}) {
      SCOPED_TRACE(testing::Message() << entries << " entries, jobs " << jobs);
      const std::vector<Neuron> got = PlusPlusSeeds(tally, 24, 99, jobs);
      const std::vector<Neuron> want = PlainSeeds(tally, 24, 99);
      ASSERT_EQ(got.size(), want.size());
      EXPECT_EQ(Fingerprint(got), Fingerprint(want));
    }
  }
}

}  // namespace

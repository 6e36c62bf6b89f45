// The sweep's k-means baseline: spherical k-means under the matching rule
// on a set's blocks, from k-means++ seeds drawn from a fixed seed.
#ifndef CBGEN_STUDY_KMEANS_H_
#define CBGEN_STUDY_KMEANS_H_

#include <cstdint>
#include <vector>

#include "codebook/neuron.h"
#include "study/refine.h"

// The seed of the sweep's baseline (its kmeans_N.cod, cbgen.kmeans).
constexpr std::uint64_t kBaselineSeed = 1234;

// Lloyd iterations a run of KMeansCodebook takes at most.
constexpr int kKMeansIterations = 25;

// k-means++ seeds: n Normaliza_X vectors of the tally's blocks, the first
// drawn with a chance proportional to the blocks of its entry, each next
// one proportional to those blocks times the squared distance to the
// nearest seed so far (in double, truncated to whole units of 2^-24). The
// draw is integer arithmetic on std::mt19937_64 seeded with `seed`, so the
// seeds are the same on every machine and for any `jobs`. Empty when the
// tally holds fewer than n distinct level patterns (or n is not in
// 1 ... 65,535).
std::vector<Neuron> PlusPlusSeeds(const BlockTally& tally, int n, std::uint64_t seed, int jobs);

// A k-means codebook of n neurons on the tally's blocks: three runs, run r
// from PlusPlusSeeds(tally, n, 3 seed + r), each up to kKMeansIterations
// Lloyd iterations under the matching rule with an empty neuron seeded
// again (LloydIterations, EmptyNeuron::kReseeded); the run whose best
// iterate has the best PSNR over the tally (the first of equals) gives
// that iterate. On `jobs` threads (0: the machine's cores); the same bytes
// for any `jobs` and in the scalar and AVX2 builds. Empty when the seeds
// are.
std::vector<Neuron> KMeansCodebook(const BlockTally& tally, int n, std::uint64_t seed, int jobs);

#endif  // CBGEN_STUDY_KMEANS_H_

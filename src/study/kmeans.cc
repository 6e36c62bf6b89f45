#include "study/kmeans.h"

#include <algorithm>
#include <limits>
#include <random>

#include "block/block.h"
#include "platform/limits.h"
#include "platform/parallel.h"
#include "vq/vq.h"

namespace {

// A squared distance (at most 4 between unit vectors) in whole units of
// 2^-24: with the blocks an entry stands for, below 2^64 for any set of
// fewer than 2^38 blocks.
std::uint64_t Units(double squared_distance) {
  return static_cast<std::uint64_t>(std::min(squared_distance, 4.0) * 16777216.0);
}

}  // namespace

std::vector<Neuron> PlusPlusSeeds(const BlockTally& tally, int n, std::uint64_t seed, int jobs) {
  const std::vector<BlockTally::Entry>& entries = tally.entries;
  std::size_t patterns = 0;  // distinct keys (the entries are sorted by key)
  for (std::size_t e = 0; e < entries.size(); ++e)
    patterns += e == 0 || entries[e].key != entries[e - 1].key;
  if (n < 1 || static_cast<std::size_t>(n) > kMaxCodebookNeurons ||
      patterns < static_cast<std::size_t>(n))
    return {};

  const std::size_t n_entries = entries.size();
  std::vector<Neuron> vectors(n_entries);
  for (std::size_t e = 0; e < n_entries; ++e)
    BlockVector(WindowLevels(entries[e].key), vectors[e].data());
  const std::size_t chunks = ChunkCount(n_entries);

  // The entry whose weight range holds a draw below the weights' total.
  std::vector<std::uint64_t> weight(n_entries), chunk_total(chunks);
  std::mt19937_64 g(seed);
  auto draw = [&]() -> std::size_t {
    std::uint64_t total = 0;
    for (std::uint64_t t : chunk_total) total += t;
    if (total == 0) return n_entries;
    std::uint64_t at = g() % total;
    std::size_t c = 0;
    while (at >= chunk_total[c]) at -= chunk_total[c++];
    std::size_t e = c * kChunk;
    while (at >= weight[e]) at -= weight[e++];
    return e;
  };

  for (std::size_t e = 0; e < n_entries; ++e)
    weight[e] = static_cast<std::uint64_t>(entries[e].count);
  for (std::size_t c = 0; c < chunks; ++c) {
    for (std::size_t e = c * kChunk; e < std::min(n_entries, (c + 1) * kChunk); ++e)
      chunk_total[c] += weight[e];
  }
  std::vector<Neuron> seeds;
  seeds.reserve(static_cast<std::size_t>(n));
  // Each entry's squared distance to its nearest seed, and that seed; and,
  // small to pass over quickly, four times that distance with room to
  // spare for rounding: by the triangle inequality, a new seed at least
  // that far (squared) from the entry's own seed is no nearer to it, so
  // the entry is passed over with the same figures.
  std::vector<double> nearest(n_entries, std::numeric_limits<double>::infinity());
  std::vector<std::uint16_t> owner(n_entries, 0);  // n is below 2^16
  std::vector<float> reach(n_entries, std::numeric_limits<float>::infinity());
  std::vector<float> apart;  // the new seed's squared distance to each seed, rounded down
  std::size_t chosen = draw();
  for (int s = 0; s < n; ++s) {
    seeds.push_back(vectors[chosen]);
    if (s + 1 == n) break;
    const Neuron& centre = vectors[chosen];
    apart.resize(seeds.size());
    for (std::size_t k = 0; k < seeds.size(); ++k)
      apart[k] = static_cast<float>(SquaredDistance(seeds[k], centre) * (1 - 1e-6));
    ParallelForChunks(n_entries, jobs, [&](std::size_t begin, std::size_t end) {
      const std::size_t c = begin / kChunk;
      for (std::size_t e = begin; e < end; ++e) {
        if (reach[e] <= apart[owner[e]]) continue;
        const double d = SquaredDistance(vectors[e], centre);
        if (d < nearest[e]) {
          nearest[e] = d;
          owner[e] = static_cast<std::uint16_t>(s);
          reach[e] = static_cast<float>(4 * d * (1 + 1e-6));
          const std::uint64_t w = static_cast<std::uint64_t>(entries[e].count) * Units(d);
          chunk_total[c] = chunk_total[c] - weight[e] + w;  // modulo 2^64, exact at the end
          weight[e] = w;
        }
      }
    });
    chosen = draw();
    if (chosen == n_entries) {
      // Every block within 2^-24 of a seed: the farthest, the earlier
      // among equals.
      chosen = 0;
      for (std::size_t e = 1; e < n_entries; ++e) {
        if (nearest[e] > nearest[chosen]) chosen = e;
      }
    }
  }
  return seeds;
}

std::vector<Neuron> KMeansCodebook(const BlockTally& tally, int n, std::uint64_t seed, int jobs) {
  constexpr std::size_t kRuns = 3;
  // The runs' seeds side by side, each on its share of the threads (a
  // seed is a short pass, where a thread started for it costs more than it
  // saves), then each run's iterations on all of them.
  const int share = std::max(1, ThreadsFor(jobs) / static_cast<int>(kRuns));
  std::vector<std::vector<Neuron>> runs(kRuns);
  ParallelFor(kRuns, jobs,
              [&](std::size_t run) { runs[run] = PlusPlusSeeds(tally, n, 3 * seed + run, share); });
  if (runs[0].empty()) return {};
  std::vector<double> psnr(kRuns, -std::numeric_limits<double>::infinity());
  std::size_t best = 0;
  for (std::size_t run = 0; run < kRuns; ++run) {
    runs[run] = LloydIterations(
        std::move(runs[run]), tally, kKMeansIterations, EmptyNeuron::kReseeded, jobs,
        [&](const RefineStep& s) { psnr[run] = std::max(psnr[run], s.psnr); });
    if (psnr[run] > psnr[best]) best = run;
  }
  return std::move(runs[best]);
}

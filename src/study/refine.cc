#include "study/refine.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <unordered_map>

#include "block/block.h"
#include "platform/parallel.h"
#include "vq/vq.h"

namespace {

// Counts of the distinct blocks, gathered before they are sorted.
class Tallying {
 public:
  void Add(const BlockRow& row) {
    for (std::size_t k = 0; k < row.keys.size(); ++k) {
      const auto inside = static_cast<std::uint8_t>(
          BlockInside(row.width, row.height, static_cast<int>(k), row.row));
      ++counts_[static_cast<std::uint64_t>(row.keys[k]) | static_cast<std::uint64_t>(inside) << 32];
      tally_.pixels += std::popcount(inside);
      ++tally_.blocks;
    }
  }
  BlockTally Done() {
    tally_.entries.reserve(counts_.size());
    for (const auto& [packed, count] : counts_) {
      tally_.entries.push_back(
          {static_cast<std::uint32_t>(packed), static_cast<std::uint8_t>(packed >> 32), count});
    }
    std::sort(tally_.entries.begin(), tally_.entries.end(), [](const auto& a, const auto& b) {
      return a.key != b.key ? a.key < b.key : a.inside < b.inside;
    });
    return std::move(tally_);
  }

 private:
  std::unordered_map<std::uint64_t, long long> counts_;
  BlockTally tally_;
};

// Up to `count` entries, each of another key, farthest from the neurons
// they are assigned to: the largest squared distance first, ties to the
// earlier entry.
std::vector<std::size_t> FarthestEntries(const BlockTally& tally,
                                         const std::vector<Neuron>& vectors,
                                         const std::vector<Neuron>& W,
                                         const std::vector<std::uint32_t>& assigned,
                                         std::size_t count, int jobs) {
  const std::size_t n_entries = vectors.size();
  std::vector<double> distance(n_entries);
  ParallelForChunks(n_entries, jobs, [&](std::size_t begin, std::size_t end) {
    for (std::size_t e = begin; e < end; ++e)
      distance[e] = SquaredDistance(vectors[e], W[assigned[e]]);
  });
  std::vector<std::size_t> order(n_entries);
  for (std::size_t e = 0; e < n_entries; ++e) order[e] = e;
  auto farther = [&](std::size_t a, std::size_t b) {
    return distance[a] != distance[b] ? distance[a] > distance[b] : a < b;
  };
  // An entry's key comes back with at most 16 patterns of pixels inside,
  // so 16 candidates a neuron are enough.
  const std::size_t candidates = std::min(n_entries, 16 * count);
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(candidates),
                    order.end(), farther);
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < candidates && out.size() < count; ++i) {
    const std::uint32_t key = tally.entries[order[i]].key;
    if (std::none_of(out.begin(), out.end(),
                     [&](std::size_t e) { return tally.entries[e].key == key; }))
      out.push_back(order[i]);
  }
  return out;
}

// One kind of iteration, as Iterate runs it.
struct Iteration {
  // Each entry's neuron in the iterate w (iteration t), into *assigned.
  std::function<void(int t, const std::vector<Neuron>& w, std::vector<std::uint32_t>* assigned)>
      assign;
  // The figures of w and its assignment into *s (its iteration, neurons
  // and changed blocks are set); returns its score, the higher the better.
  std::function<double(const std::vector<Neuron>& w, const std::vector<std::uint32_t>& assigned,
                       RefineStep* s)>
      measure;
  // The next iterate from w and its assignment, and each neuron of w's
  // number in it (*renumbered holds w.size(); a dropped neuron's is left).
  std::function<std::vector<Neuron>(const std::vector<Neuron>& w,
                                    const std::vector<std::uint32_t>& assigned,
                                    std::vector<std::uint32_t>* renumbered)>
      next;
};

// The iterations' one skeleton: from W, each iteration assigns the entries,
// counts the blocks that changed neuron, measures the iterate (`step` is
// told), keeps the best-scoring one (the first of equals), and stops after
// `iterations` or when no block changed; otherwise makes the next iterate
// and renumbers where each block was. Returns the best iterate.
std::vector<Neuron> Iterate(std::vector<Neuron> W, const BlockTally& tally, int iterations,
                            const Iteration& it,
                            const std::function<void(const RefineStep&)>& step) {
  std::vector<std::uint32_t> assigned(tally.entries.size()), before;
  std::vector<Neuron> best = W;
  double best_score = -std::numeric_limits<double>::infinity();
  for (int t = 0;; ++t) {
    it.assign(t, W, &assigned);
    long long changed = 0;
    for (std::size_t e = 0; e < before.size(); ++e)
      if (before[e] != assigned[e]) changed += tally.entries[e].count;
    RefineStep s;
    s.iteration = t;
    s.neurons = static_cast<int>(W.size());
    s.changed = changed;
    const double score = it.measure(W, assigned, &s);
    if (step) step(s);
    if (score > best_score) {
      best_score = score;
      best = W;
    }
    if (t == iterations || (t > 0 && changed == 0)) break;
    std::vector<std::uint32_t> renumbered(W.size());
    std::vector<Neuron> next = it.next(W, assigned, &renumbered);
    // Where each block was, in the next iterate's numbers.
    before = assigned;
    for (std::uint32_t& b : before) b = renumbered[b];
    W = std::move(next);
  }
  return best;
}
}  // namespace

Status TallyBlocks(const std::vector<SetPicture>& pictures, int jobs, std::uint64_t max_pixels,
                   BlockTally* tally) {
  Tallying tallying;
  BlockStream stream(pictures, jobs, max_pixels);
  for (BlockRow row; stream.Next(&row);) tallying.Add(row);
  if (!stream.failure().ok()) return stream.failure();
  *tally = tallying.Done();
  return {};
}

BlockTally TallyOf(const std::vector<BlockRow>& rows) {
  Tallying tallying;
  for (const BlockRow& row : rows) tallying.Add(row);
  return tallying.Done();
}

BlockTally TallyOf(const GreyPicture& picture) { return TallyOf(BlockRowsOf(picture)); }

std::vector<Neuron> Refine(std::vector<Neuron> W, const BlockTally& tally, int iterations,
                           bool prune, int jobs,
                           const std::function<void(const RefineStep&)>& step) {
  return LloydIterations(std::move(W), tally, iterations,
                         prune ? EmptyNeuron::kDropped : EmptyNeuron::kKept, jobs, step);
}

std::vector<Neuron> LloydIterations(std::vector<Neuron> W, const BlockTally& tally, int iterations,
                                    EmptyNeuron empty, int jobs,
                                    const std::function<void(const RefineStep&)>& step) {
  const std::size_t n_entries = tally.entries.size();
  // Every entry's vector, once.
  std::vector<Neuron> vectors(n_entries);
  for (std::size_t e = 0; e < n_entries; ++e) {
    BlockVector(WindowLevels(tally.entries[e].key), vectors[e].data());
  }
  std::vector<long long> blocks_of;  // each neuron's, in the iterate measured last
  Iteration lloyd;
  // Each entry to its neuron, as encode matches a block.
  lloyd.assign = [&](int, const std::vector<Neuron>& w, std::vector<std::uint32_t>* assigned) {
    const BlockMatcher matcher(w);
    ParallelForChunks(n_entries, jobs, [&](std::size_t begin, std::size_t end) {
      for (std::size_t e = begin; e < end; ++e) (*assigned)[e] = matcher.Match(vectors[e].data());
    });
  };
  // Its figures: the squared errors of the pixels inside, the neurons used;
  // the best has the highest PSNR.
  lloyd.measure = [&](const std::vector<Neuron>& w, const std::vector<std::uint32_t>& assigned,
                      RefineStep* s) {
    const std::vector<std::array<std::uint8_t, 4>> levels = NeuronLevels(w);
    blocks_of.assign(w.size(), 0);
    double sum = 0;
    for (std::size_t e = 0; e < n_entries; ++e) {
      const BlockTally::Entry& entry = tally.entries[e];
      const double error = InsideError(WindowLevels(entry.key), entry.inside, levels[assigned[e]]);
      sum += error * static_cast<double>(entry.count);
      blocks_of[assigned[e]] += entry.count;
    }
    s->psnr = Psnr(sum / tally.pixels, 63.0);
    s->used = static_cast<int>(
        std::count_if(blocks_of.begin(), blocks_of.end(), [](long long b) { return b > 0; }));
    return s->psnr;
  };
  // The next iterate: each neuron with blocks the normalised mean of
  // their vectors, summed in double in the entries' order.
  lloyd.next = [&](const std::vector<Neuron>& w, const std::vector<std::uint32_t>& assigned,
                   std::vector<std::uint32_t>* renumbered) {
    std::vector<std::size_t> first(w.size() + 1, 0), order(n_entries);
    for (std::uint32_t k : assigned) ++first[k + 1];
    for (std::size_t k = 0; k < w.size(); ++k) first[k + 1] += first[k];
    {
      std::vector<std::size_t> at(first.begin(), first.end() - 1);
      for (std::size_t e = 0; e < n_entries; ++e) order[at[assigned[e]]++] = e;
    }
    std::vector<std::array<double, 5>> totals(w.size(), {0, 0, 0, 0, 0});
    ParallelFor(w.size(), jobs, [&](std::size_t k) {
      for (std::size_t i = first[k]; i < first[k + 1]; ++i) {
        const std::size_t e = order[i];
        const double count = static_cast<double>(tally.entries[e].count);
        for (std::size_t j = 0; j < 5; ++j) totals[k][j] += count * vectors[e][j];
      }
    });
    std::vector<std::size_t> farthest;
    if (empty == EmptyNeuron::kReseeded) {
      const auto n_empty =
          static_cast<std::size_t>(std::count(blocks_of.begin(), blocks_of.end(), 0LL));
      if (n_empty > 0) farthest = FarthestEntries(tally, vectors, w, assigned, n_empty, jobs);
    }
    std::vector<Neuron> next;
    std::size_t reseeded = 0;
    for (std::size_t k = 0; k < w.size(); ++k) {
      if (blocks_of[k] == 0) {
        if (empty == EmptyNeuron::kDropped) continue;
        (*renumbered)[k] = static_cast<std::uint32_t>(next.size());
        next.push_back(reseeded < farthest.size() ? vectors[farthest[reseeded++]] : w[k]);
        continue;
      }
      const std::array<double, 5>& total = totals[k];
      double length = 0;
      for (double v : total) length += v * v;
      length = std::sqrt(length);
      Neuron m;
      for (std::size_t j = 0; j < 5; ++j) m[j] = static_cast<float>(total[j] / length);
      (*renumbered)[k] = static_cast<std::uint32_t>(next.size());
      next.push_back(m);
    }
    return next;
  };
  return Iterate(std::move(W), tally, iterations, lloyd, step);
}

namespace {

// One iteration's assignment of the entries and what it gives.
struct Assignment {
  std::vector<long long> blocks_of;  // each neuron's blocks
  long long squared_error = 0;       // over the pixels inside, exact
};

// The figures of the entries' assignment to `neuron`: its squared error
// and each neuron's blocks.
void Count(const BlockTally& tally, const std::vector<std::array<std::uint8_t, 4>>& levels,
           const std::vector<std::uint32_t>& neuron, Assignment* a) {
  a->blocks_of.assign(levels.size(), 0);
  a->squared_error = 0;
  for (std::size_t e = 0; e < tally.entries.size(); ++e) {
    const BlockTally::Entry& entry = tally.entries[e];
    a->squared_error += static_cast<long long>(
                            InsideError(WindowLevels(entry.key), entry.inside, levels[neuron[e]])) *
                        entry.count;
    a->blocks_of[neuron[e]] += entry.count;
  }
}

// Each entry to the neuron of least squared error plus `lengths` (ties to
// the earlier neuron).
void AssignByCost(const BlockTally& tally, const std::vector<std::array<std::uint8_t, 4>>& levels,
                  const std::vector<double>& lengths, int jobs, std::vector<std::uint32_t>* out) {
  const std::size_t n_entries = tally.entries.size(), n = levels.size();
  // The neurons' levels component by component, for the inner loop.
  std::array<std::vector<int>, 4> r;
  for (std::size_t i = 0; i < 4; ++i) {
    r[i].resize(n);
    for (std::size_t k = 0; k < n; ++k) r[i][k] = levels[k][i];
  }
  ParallelForChunks(n_entries, jobs, [&](std::size_t begin, std::size_t end) {
    for (std::size_t e = begin; e < end; ++e) {
      const BlockTally::Entry& entry = tally.entries[e];
      const std::array<unsigned, 4> v = WindowLevels(entry.key);
      int x[4], m[4];
      for (std::size_t i = 0; i < 4; ++i) {
        x[i] = static_cast<int>(v[i]);
        m[i] = entry.inside >> i & 1;
      }
      double least = std::numeric_limits<double>::infinity();
      std::uint32_t chosen = 0;
      for (std::size_t k = 0; k < n; ++k) {
        const int d0 = x[0] - r[0][k], d1 = x[1] - r[1][k], d2 = x[2] - r[2][k],
                  d3 = x[3] - r[3][k];
        const double cost =
            static_cast<double>(m[0] * d0 * d0 + m[1] * d1 * d1 + m[2] * d2 * d2 + m[3] * d3 * d3) +
            lengths[k];
        if (cost < least) {
          least = cost;
          chosen = static_cast<std::uint32_t>(k);
        }
      }
      (*out)[e] = chosen;
    }
  });
}

}  // namespace

std::vector<Neuron> RefineEntropyConstrained(std::vector<Neuron> W, const BlockTally& tally,
                                             int iterations, double lambda, int jobs,
                                             const std::function<void(const RefineStep&)>& step) {
  const std::size_t n_entries = tally.entries.size();
  if (W.empty() || tally.blocks == 0) return W;
  const auto blocks = static_cast<double>(tally.blocks);
  std::vector<std::array<std::uint8_t, 4>> levels;  // the iterate's
  Assignment a;
  // The last iteration's share of the blocks of each neuron of the iterate.
  std::vector<long long> shares;
  Iteration constrained;
  // Iteration 0 as encode matches a block; then by least error and rate.
  constrained.assign = [&](int t, const std::vector<Neuron>& w,
                           std::vector<std::uint32_t>* assigned) {
    levels = NeuronLevels(w);
    if (t == 0) {
      const BlockMatcher matcher(w);
      ParallelForChunks(n_entries, jobs, [&](std::size_t begin, std::size_t end) {
        Neuron X;
        for (std::size_t e = begin; e < end; ++e) {
          BlockVector(WindowLevels(tally.entries[e].key), X.data());
          (*assigned)[e] = matcher.Match(X.data());
        }
      });
    } else {
      std::vector<double> lengths(w.size());
      for (std::size_t k = 0; k < w.size(); ++k)
        lengths[k] = lambda * -std::log2(static_cast<double>(shares[k]) / blocks);
      AssignByCost(tally, levels, lengths, jobs, assigned);
    }
  };
  // The best has the least cost.
  constrained.measure = [&](const std::vector<Neuron>&, const std::vector<std::uint32_t>& assigned,
                            RefineStep* s) {
    Count(tally, levels, assigned, &a);
    s->psnr = Psnr(static_cast<double>(a.squared_error) / tally.pixels, 63.0);
    s->used = static_cast<int>(
        std::count_if(a.blocks_of.begin(), a.blocks_of.end(), [](long long b) { return b > 0; }));
    s->distortion = static_cast<double>(a.squared_error) / blocks;
    s->rate = Entropy(a.blocks_of, blocks);
    s->cost = s->distortion + lambda * s->rate;
    return -s->cost;
  };
  // The next iterate: each neuron with blocks the rounded mean of their
  // levels over the pixels inside, in exact integer sums.
  constrained.next = [&](const std::vector<Neuron>& w, const std::vector<std::uint32_t>& assigned,
                         std::vector<std::uint32_t>* renumbered) {
    std::vector<std::array<long long, 4>> sum(w.size(), {0, 0, 0, 0}), weight = sum;
    for (std::size_t e = 0; e < n_entries; ++e) {
      const BlockTally::Entry& entry = tally.entries[e];
      const std::array<unsigned, 4> v = WindowLevels(entry.key);
      for (std::size_t i = 0; i < 4; ++i) {
        if (!(entry.inside >> i & 1)) continue;
        sum[assigned[e]][i] += entry.count * v[i];
        weight[assigned[e]][i] += entry.count;
      }
    }
    std::vector<Neuron> next;
    shares.clear();
    for (std::size_t k = 0; k < w.size(); ++k) {
      if (a.blocks_of[k] == 0) continue;
      std::array<unsigned, 4> mean;
      for (std::size_t i = 0; i < 4; ++i) {
        mean[i] = weight[k][i] == 0
                      ? levels[k][i]
                      : static_cast<unsigned>((2 * sum[k][i] + weight[k][i]) / (2 * weight[k][i]));
      }
      (*renumbered)[k] = static_cast<std::uint32_t>(next.size());
      next.emplace_back();
      BlockVector(mean, next.back().data());
      shares.push_back(a.blocks_of[k]);
    }
    return next;
  };
  return Iterate(std::move(W), tally, iterations, constrained, step);
}

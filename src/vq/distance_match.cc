/*
 * Finds the codebook entry with the least squared error to a block, counting only the pixels
 * inside the picture. The constructor sorts the neurons once per inside mask, and Match walks
 * outward through the matching order from the block's own sum. The exhaustive scan gives the same
 * answer without the sorted orders. Both compare packed keys, so the order of visiting does not
 * affect ties.
 */
#include "vq/distance_match.h"

#include <algorithm>
#include <bit>

#include "block/block.h"

namespace {

// The order of the pixels `inside` marks: 1 -> 0, 3 -> 1, 5 -> 2, 15 -> 3.
std::size_t OrderOf(unsigned inside) { return (inside >> 1 & 1) | (inside >> 2 & 1) << 1; }

int InsideSum(const std::array<unsigned, 4>& v, unsigned inside) {
  int sum = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (inside >> i & 1) sum += static_cast<int>(v[i]);
  }
  return sum;
}

}  // namespace

std::uint16_t NearestByDistanceAll(std::span<const std::array<std::uint8_t, 4>> levels,
                                   const std::array<unsigned, 4>& v, unsigned inside) {
  std::uint32_t best = 0xFFFFFFFFu;
  for (std::size_t k = 0; k < levels.size(); ++k) {
    // The key ranks by error first and index second, so a plain minimum also settles ties.
    best = std::min(best, ErrorKey(static_cast<std::uint32_t>(InsideError(v, inside, levels[k])),
                                   static_cast<std::uint32_t>(k)));
  }
  return static_cast<std::uint16_t>(IndexOfKey(best));
}

DistanceMatcher::DistanceMatcher(std::span<const Neuron> neurons) {
  const std::vector<std::array<std::uint8_t, 4>> levels = NeuronLevels(neurons);
  // Each mask needs its own sort: levels {10, 20, 30, 40} sum to 10, 30, 40 and 100 under the four
  // masks.
  for (const unsigned inside : {0x1u, 0x3u, 0x5u, 0xFu}) {
    std::vector<Entry>& order = order_[OrderOf(inside)];
    for (std::size_t k = 0; k < levels.size(); ++k) {
      const auto& w = levels[k];
      order.push_back(
          {InsideSum({w[0], w[1], w[2], w[3]}, inside), w, static_cast<std::uint16_t>(k)});
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const Entry& a, const Entry& b) { return a.sum < b.sum; });
  }
}

std::uint16_t DistanceMatcher::Match(const std::array<unsigned, 4>& v, unsigned inside) const {
  const std::vector<Entry>& order = order_[OrderOf(inside)];
  const int sum = InsideSum(v, inside);
  const auto pixels = static_cast<std::uint32_t>(std::popcount(inside));
  // Out from the block's sum, the nearer side first: a neuron whose sum
  // is `gap` away errs by at least gap^2 / pixels, so once gap^2 passes
  // pixels x the best error, none further can match or beat it.
  auto hi = std::lower_bound(order.begin(), order.end(), sum,
                             [](const Entry& e, int s) { return e.sum < s; });
  // Entries in [lo, hi) have been tried; the range starts empty and grows at either end.
  auto lo = hi;
  std::uint32_t best = 0xFFFFFFFFu, best_error = 0xFFFFu;
  while (true) {
    // An exhausted side reports 4096, more than four byte levels can sum to, so the other side is
    // taken until both run out.
    const int below = lo != order.begin() ? sum - (lo - 1)->sum : 1 << 12;
    const int above = hi != order.end() ? hi->sum - sum : 1 << 12;
    const int gap = std::min(below, above);
    // Equality must go on, since a tie may have a lower index: with four pixels and best error 1,
    // gap 2 (4 > 4 fails) is tried and gap 3 (9 > 4) stops.
    if (gap == 1 << 12 || static_cast<std::uint32_t>(gap * gap) > pixels * best_error) break;
    const Entry& e = below <= above ? *--lo : *hi++;
    const auto error = static_cast<std::uint32_t>(InsideError(v, inside, e.level));
    const std::uint32_t key = ErrorKey(error, e.index);
    if (key < best) best = key, best_error = error;
  }
  return static_cast<std::uint16_t>(IndexOfKey(best));
}

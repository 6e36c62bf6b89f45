/*
 * Turns neurons' weights into levels, LevelOf being the one rounding behind BlockOf and
 * NeuronLevels, and measures a histogram's entropy.
 */
#include "block/block.h"

#include <algorithm>

int LevelOf(float w) {
  // Tested first: clamp lets a NaN through, and converting one to int is undefined.
  if (!std::isfinite(w)) return 0;
  return static_cast<int>(std::clamp(std::round(128.0 * static_cast<double>(w)), 0.0, 63.0));
}

std::array<std::uint8_t, 4> BlockOf(const std::array<float, 5>& w) {
  std::array<std::uint8_t, 4> block;
  for (std::size_t i = 0; i < 4; ++i) block[i] = static_cast<std::uint8_t>(LevelOf(w[i]));
  return block;
}

std::vector<std::array<std::uint8_t, 4>> NeuronLevels(std::span<const std::array<float, 5>> W) {
  std::vector<std::array<std::uint8_t, 4>> blocks(W.size());
  for (std::size_t k = 0; k < W.size(); ++k) blocks[k] = BlockOf(W[k]);
  return blocks;
}

double Entropy(std::span<const long long> counts, double total) {
  double entropy = 0;
  for (long long c : counts) {
    // log2(0) is minus infinity, and 0 times that is NaN, which would spoil the sum.
    if (c == 0) continue;
    const double p = static_cast<double>(c) / total;
    entropy -= p * std::log2(p);
  }
  return entropy;
}

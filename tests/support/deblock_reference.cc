/*
 * Evens out the steps between 2 x 2 blocks by moving only the two levels that touch each edge
 * towards each other. The vertical edges go first, and the horizontal ones then work on that
 * result. The choice runs the whole filter at each strength and compares the sums of squared
 * errors.
 */
#include "support/deblock_reference.h"

#include <cstdlib>

std::vector<std::uint8_t> DeblockReference(const std::vector<std::uint8_t>& in, int width,
                                           int height, int strength) {
  if (strength == 0) return in;
  const DeblockLimits s = kDeblockLimits[strength - 1];
  auto at = [width](int x, int y) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
           static_cast<std::size_t>(x);
  };
  // The signed amount p0 gains and q0 loses: a quarter of the jump, rounded. At strength 4 (limits
  // 6 and 3), 10 beside 16 gives (6 + 2) / 4 = 2, so the levels become 12 and 14. A jump over a
  // limit counts as picture detail and stays.
  auto move = [s](int p1, int p0, int q0, int q1) {
    const int d = q0 - p0;
    if (std::abs(d) > s.step || std::abs(p1 - p0) > s.inner || std::abs(q1 - q0) > s.inner)
      return 0;
    const int m = (std::abs(d) + 2) / 4;
    return d < 0 ? -m : m;
  };
  std::vector<std::uint8_t> across = in;
  for (int y = 0; y < height; ++y) {
    for (int c = 2; c < width; c += 2) {
      // An odd width leaves no second column in the last block, so q0 stands in for q1 and that
      // side's inner test passes.
      const int q1 = c + 1 < width ? in[at(c + 1, y)] : in[at(c, y)];
      // The inputs come from `in`, not `across`: column c - 2 was already changed by the edge
      // before.
      const int m = move(in[at(c - 2, y)], in[at(c - 1, y)], in[at(c, y)], q1);
      across[at(c - 1, y)] = static_cast<std::uint8_t>(in[at(c - 1, y)] + m);
      across[at(c, y)] = static_cast<std::uint8_t>(in[at(c, y)] - m);
    }
  }
  std::vector<std::uint8_t> out = across;
  for (int r = 2; r < height; r += 2) {
    for (int x = 0; x < width; ++x) {
      const int q1 = r + 1 < height ? across[at(x, r + 1)] : across[at(x, r)];
      const int m = move(across[at(x, r - 2)], across[at(x, r - 1)], across[at(x, r)], q1);
      out[at(x, r - 1)] = static_cast<std::uint8_t>(across[at(x, r - 1)] + m);
      out[at(x, r)] = static_cast<std::uint8_t>(across[at(x, r)] - m);
    }
  }
  return out;
}

int ChooseDeblockReference(const std::vector<std::uint8_t>& levels,
                           const std::vector<std::uint8_t>& reconstruction, int width, int height) {
  int best = 0;
  long long least = -1;
  for (int strength = 0; strength <= 7; ++strength) {
    const std::vector<std::uint8_t> filtered =
        DeblockReference(reconstruction, width, height, strength);
    long long sum = 0;
    for (std::size_t i = 0; i < filtered.size(); ++i) {
      const int e = filtered[i] - levels[i];
      sum += e * e;
    }
    // The strict comparison keeps the lowest strength among ties; -1 means nothing measured yet.
    if (least < 0 || sum < least) {
      best = strength;
      least = sum;
    }
  }
  return best;
}

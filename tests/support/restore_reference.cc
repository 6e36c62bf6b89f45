/*
 * Adds to each pixel a weighted sum of its neighbours' differences from it, so a flat area stays
 * unchanged whatever the weights.
 */
#include "support/restore_reference.h"

#include <algorithm>
#include <cmath>

std::vector<std::uint8_t> RestoreReference(const std::vector<std::uint8_t>& in, int width,
                                           int height, const RestoreFilter& filter) {
  const auto at = [&](int x, int y) {
    x = std::clamp(x, 0, width - 1);
    y = std::clamp(y, 0, height - 1);
    return static_cast<long>(in[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                static_cast<std::size_t>(x)]);
  };
  // A separate output, so that neighbours already filtered are still read with their old values.
  std::vector<std::uint8_t> out(in.size());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The phase is the pixel's place in its 2 x 2 block: x = 3, y = 2 gives 0 * 2 + 1 = 1.
      const auto& weight = filter.weight[static_cast<std::size_t>(y % 2 * 2 + x % 2)];
      const long v = at(x, y);
      long sum = 0;
      for (std::size_t i = 0; i < kRestoreShape.size(); ++i)
        sum += weight[i] * (at(x + kRestoreShape[i].dx, y + kRestoreShape[i].dy) - v);
      // floor(sum / 256 + 1/2), in exact arithmetic.
      const long moved = static_cast<long>(std::floor((static_cast<double>(sum) + 128) / 256));
      out[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
          static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(std::clamp(v + moved, 0L, 255L));
    }
  }
  return out;
}

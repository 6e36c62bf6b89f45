// Matching a block to the neuron of least squared level error over the
// block's pixels inside the picture (InsideError, block/block.h): the
// error the rate-distortion choice weighs, in integers, the lowest index
// among equal errors.
#ifndef CBGEN_VQ_DISTANCE_MATCH_H_
#define CBGEN_VQ_DISTANCE_MATCH_H_

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "codebook/neuron.h"

// The rule by every neuron in turn: the index of least InsideError of
// block levels v over `inside` (BlockInside's bits, bit 0 set) against
// levels[k], the lowest index among equal errors. `levels` is not empty.
std::uint16_t NearestByDistanceAll(std::span<const std::array<std::uint8_t, 4>> levels,
                                   const std::array<unsigned, 4>& v, unsigned inside);

// The same neuron, found by a search bounded by brightness: the neurons
// sorted by the sum of their levels over the pixels inside, the search
// going out from the block's own sum no further than a neuron could still
// be as near as the best found (vq/README.md proves the bound).
class DistanceMatcher {
 public:
  // `neurons`: 1 .. kMaxTable of them (platform/limits.h).
  explicit DistanceMatcher(std::span<const Neuron> neurons);
  // NearestByDistanceAll of the neurons' BlockOf levels, for `inside` one
  // of BlockInside's values.
  std::uint16_t Match(const std::array<unsigned, 4>& v, unsigned inside) const;

 private:
  struct Entry {
    int sum;  // the levels inside, summed
    std::array<std::uint8_t, 4> level;
    std::uint16_t index;
  };
  // One order per set of pixels inside: top-left alone, the top row, the
  // left column, all four.
  std::array<std::vector<Entry>, 4> order_;
};

#endif  // CBGEN_VQ_DISTANCE_MATCH_H_

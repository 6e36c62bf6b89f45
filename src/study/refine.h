// Lloyd iterations on a codebook under the matching rule (spherical
// k-means): every block goes to its neuron as encode matches it, and each
// neuron with blocks becomes the normalised mean of their Normaliza_X
// vectors.
#ifndef CBGEN_STUDY_REFINE_H_
#define CBGEN_STUDY_REFINE_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "codebook/neuron.h"
#include "picture/picture_set.h"

// The blocks of a set, each distinct (four levels, and which of its pixels
// lie inside its picture) once, with how many blocks it stands for; sorted,
// so that every pass over them goes in one fixed order.
struct BlockTally {
  struct Entry {
    std::uint32_t key = 0;    // WindowKey of the four levels
    std::uint8_t inside = 0;  // bit i: pixel i lies inside the picture
    long long count = 0;
  };
  std::vector<Entry> entries;
  long long blocks = 0;
  double pixels = 0;  // the pixels inside, over all blocks
};

// The tally of the set's blocks; empty, with `failure`, when a picture
// cannot be decoded.
BlockTally TallyBlocks(const std::vector<SetPicture>& pictures, int jobs, std::uint64_t max_pixels,
                       Error* failure);
// The tally of rows of blocks held in memory, and of a picture's blocks.
BlockTally TallyOf(const std::vector<BlockRow>& rows);
BlockTally TallyOf(const GreyPicture& picture);

struct RefineStep {
  int iteration = 0;  // 0: the codebook given
  double psnr = 0;    // on the 64 levels, over every block of the set
  int used = 0;       // neurons some block went to
  int neurons = 0;
  long long changed = 0;  // blocks that went to another neuron than before
};

// What an iteration makes of a neuron no block went to.
enum class EmptyNeuron {
  kKept,     // it stays as it is
  kDropped,  // it is dropped (the neurons after it move down)
  // It moves to the vector of the block farthest from its own neuron (by
  // the squared distance in double, ties to the earlier entry), a block of
  // another level pattern for each such neuron, taken in neuron order;
  // when none is left, it stays as it is.
  kReseeded,
};

// Up to `iterations` iterations from W, on `jobs` threads (the result does
// not depend on them: sums are taken in double in a fixed order), a neuron
// with no block becoming what `empty` says. Stops when no block changes
// neuron. Returns the iterate with the best PSNR (the first of equals:
// never worse than W); `step` is told of each iterate.
std::vector<Neuron> LloydIterations(std::vector<Neuron> W, const BlockTally& tally, int iterations,
                                    EmptyNeuron empty, int jobs,
                                    const std::function<void(const RefineStep&)>& step);

// refine's iterations: LloydIterations with a neuron no block goes to
// kept, or with `prune` dropped.
std::vector<Neuron> Refine(std::vector<Neuron> W, const BlockTally& tally, int iterations,
                           bool prune, int jobs,
                           const std::function<void(const RefineStep&)>& step);

#endif  // CBGEN_STUDY_REFINE_H_

// Lloyd iterations on a codebook under the matching rule (spherical
// k-means): every block goes to its neuron as encode matches it, and each
// neuron with blocks becomes the normalised mean of their Normaliza_X
// vectors. And entropy-constrained ones, on the levels: every block goes
// to the neuron that costs it least in squared error plus lambda times
// bits, and each neuron becomes the mean of its blocks' levels.
#ifndef CBGEN_STUDY_REFINE_H_
#define CBGEN_STUDY_REFINE_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "codebook/neuron.h"
#include "picture/picture_set.h"
#include "platform/status.h"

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

// The tally of the set's blocks into *tally; not ok, naming the picture
// (BlockStream's failure), when one cannot be decoded.
Status TallyBlocks(const std::vector<SetPicture>& pictures, int jobs, std::uint64_t max_pixels,
                   BlockTally* tally);
// The tally of rows of blocks held in memory, and of a picture's blocks.
BlockTally TallyOf(const std::vector<BlockRow>& rows);
BlockTally TallyOf(const GreyPicture& picture);

struct RefineStep {
  int iteration = 0;  // 0: the codebook given
  double psnr = 0;    // on the 64 levels, over every block of the set
  int used = 0;       // neurons some block went to
  int neurons = 0;
  long long changed = 0;  // blocks that went to another neuron than before
  // RefineEntropyConstrained's measure of the iterate, a mean over the
  // blocks (0 from LloydIterations): the squared error on the levels of a
  // block's pixels inside its picture, the entropy of the neurons' shares
  // of the blocks in bits, and distortion + lambda x rate.
  double distortion = 0, rate = 0, cost = 0;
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

// refine --lambda's iterations, up to `iterations` of them from W, on `jobs`
// threads (the result does not depend on them). lambda is in squared
// levels per bit, finite and >= 0 (the caller checks).
//  - Iteration 0 is W as given, each block matched as encode matches it.
//  - Each next iterate: every neuron the last iteration gave blocks to
//    becomes the mean of their levels, component by component over the
//    pixels inside, rounded half up to a level (a component no pixel
//    inside has keeps the neuron's level), stored as BlockVector of those
//    levels, so that BlockOf gives them back. A neuron with no block is
//    dropped (the neurons after it move down). Then every block goes to
//    the neuron with the least squared error over its pixels inside plus
//    lambda x -log2 of that neuron's share of the blocks in the last
//    iteration (ties to the earlier neuron). With lambda 0 that is Lloyd
//    on the levels, the nearest block of levels winning.
//  - Stops after `iterations`, or when no block changes neuron.
// Returns the iterate with the least cost (distortion + lambda x rate,
// RefineStep; the first of equals), so never worse than W matched as
// encode matches it; `step` is told of each iterate. W as it is when it
// is empty or the tally holds no block.
std::vector<Neuron> RefineEntropyConstrained(std::vector<Neuron> W, const BlockTally& tally,
                                             int iterations, double lambda, int jobs,
                                             const std::function<void(const RefineStep&)>& step);

#endif  // CBGEN_STUDY_REFINE_H_

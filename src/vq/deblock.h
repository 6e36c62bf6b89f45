// The decoder's filter over a reconstruction's block edges: where the
// levels on both sides of an edge between two 2 x 2 blocks are smooth, the
// two pixels beside it move a quarter of the step towards each other, so
// a run of flat blocks on a soft gradient becomes the ramp between their
// levels; a step larger than the strength's, or a block whose own pixels
// differ by more than its inner limit, is left as it is. Integer
// arithmetic only: the same levels on every machine, build and thread
// count. README.md ("The block-edge filter") gives the rule in full.
#ifndef CBGEN_VQ_DEBLOCK_H_
#define CBGEN_VQ_DEBLOCK_H_

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "codebook/neuron.h"
#include "picture/grey_picture.h"

// The strengths: 0 is no filter, 1 .. kDeblockStrengths smooth ever larger
// steps.
inline constexpr int kDeblockStrengths = 7;

// The rows a thread filters at a time (but the last band).
inline constexpr int kDeblockBandRows = 64;

// Filters the width x height levels (row by row, each 0 .. 63) in place
// with `strength` (0 .. kDeblockStrengths; 0 changes nothing): first every
// vertical block edge of every row, then every horizontal block edge of
// that result. Every level stays 0 .. 63. Bands of kDeblockBandRows rows
// are shared out over `threads` threads (0: the machine's cores), which
// changes no level.
void Deblock(std::span<std::uint8_t> levels, int width, int height, int strength, int threads = 0);

// Rows [first, end) of Decode's reconstruction of `index` for a width x
// height picture (`block`: each neuron's levels, NeuronLevels), filtered
// with `strength`: (end - first) x width levels into *out, exactly the
// rows Deblock gives for the whole reconstruction. `first` is even, and
// only the reconstruction's rows first - 2 .. end + 1 are made.
void DeblockedRows(const std::vector<std::array<std::uint8_t, 4>>& block,
                   std::span<const std::uint16_t> index, int width, int height, int first, int end,
                   int strength, std::vector<std::uint8_t>* out);

// Decode's reconstruction of `index` for a width x height picture (vq/vq.h)
// filtered with `strength` (0: none) as Deblock filters it, shown in 8
// bits (platform/dac.h): what the restoration filter (vq/restore.h) works
// on. `threads` as Deblock's.
std::vector<std::uint8_t> DeblockedGrey8(std::span<const Neuron> W,
                                         std::span<const std::uint16_t> index, int width,
                                         int height, int strength, int threads = 0);

// The strength compress writes for the reconstruction of `index` (as
// Decode gives it for `picture`'s size from W): the one whose filtered
// levels have the least sum of squared errors against the picture's
// levels, the lowest strength among equal sums. The rate is the same for
// every strength, so this is the least D + lambda R too. `threads` (0:
// the machine's cores) changes nothing but the time.
int ChooseDeblock(const GreyPicture& picture, std::span<const Neuron> W,
                  std::span<const std::uint16_t> index, int threads = 0);

#endif  // CBGEN_VQ_DEBLOCK_H_

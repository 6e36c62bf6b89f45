// Vector quantisation with a codebook, and how good it is: a picture's
// 2 x 2 blocks matched to neurons exactly as the trainer matches a window,
// the reconstruction from the neurons, and the figures. The definitions
// are the README's ("Measuring a codebook").
#ifndef CBGEN_VQ_VQ_H_
#define CBGEN_VQ_VQ_H_

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "block/block.h"
#include "codebook/neuron.h"
#include "codebook/search.h"
#include "metrics/ssim.h"
#include "picture/grey_picture.h"
#include "platform/dac.h"
#include "platform/status.h"
#include "vq/leaf_match.h"

// A block's levels, a neuron's (BlockOf, LevelOf) and the error between
// them (InsideError) are block/block.h's.

// The block's vector as the trainer makes a window's: the levels x 4
// through Normaliza_X.
void BlockVector(const std::array<unsigned, 4>& levels, float X[5]);

// A level 0..63 shows as 8 bits as the window shows it: DacTo8Bit
// (platform/dac.h), (v << 2) | (v >> 4).

// How a block is matched to a neuron: by the trainer's dot product (the
// default, so that maps and streams stay as they were), or to the neuron
// of least squared level error over its pixels inside the picture
// (InsideError; the lowest index among equal errors: vq/distance_match.h).
enum class Matching { kDot, kDistance };

// "dot" or "distance"; nothing for any other text.
std::optional<Matching> ParseMatching(std::string_view text);

// For each block, row by row, the neuron it is matched to (with
// Matching::kDistance, DistanceMatcher's; otherwise as follows): its vector (the
// four levels x 4, a block reaching past the picture's edge repeating the
// edge pixel, through Normaliza_X) against every neuron's weights by the
// trainer's float dot product, the highest index among equal largest
// values winning. No threshold: every block gets a neuron (0 when every
// value is NaN). Rows are shared out over `threads` threads (0: as many as
// the machine has cores). `search` is the kernel (null: the fastest this
// CPU runs).
std::vector<std::uint16_t> Encode(const GreyPicture& picture, std::span<const Neuron> neurons,
                                  int threads = 0, SearchFunction search = nullptr,
                                  Matching match = Matching::kDot);

// Encode's rule for one block vector. With no kernel named, a codebook
// the leaves' bound holds for (LeafTable::Holds, vq/leaf_match.h) is
// searched by its leaves within reach, which give the same neuron as
// trying every one; any other, or with `search` named, the neurons in
// file order are laid out once for that search kernel and tried in turn.
class BlockMatcher {
 public:
  explicit BlockMatcher(std::span<const Neuron> neurons, SearchFunction search = nullptr);
  // The neuron a block with vector X is matched to.
  std::uint16_t Match(const float* X) const;

 private:
  std::unique_ptr<const LeafTable> leaves_;  // or null
  LeafMatchFunction leaf_match_ = nullptr;
  SearchTable table_;  // with no leaves
  SearchFunction search_;
  int end_;  // the positions searched: the neurons, to a whole block of 8
};

// Encode for the block rows [first_row, end_row) alone.
std::vector<std::uint16_t> EncodeBlockRows(const GreyPicture& picture,
                                           std::span<const Neuron> neurons, int first_row,
                                           int end_row, int threads = 0,
                                           SearchFunction search = nullptr,
                                           Matching match = Matching::kDot);

// Encode, each index written at its place in `out` (the whole map,
// BlocksAcross(width) x BlocksAcross(height) indices, none of them read:
// it need not be zeroed).
void EncodeInto(const GreyPicture& picture, std::span<const Neuron> neurons,
                std::span<std::uint16_t> out, int threads = 0, Matching match = Matching::kDot);

// The reconstruction in levels, width x height, from an index map of
// BlocksAcross(width) x BlocksAcross(height) indices, each below
// neurons.size().
std::vector<std::uint8_t> Decode(std::span<const Neuron> neurons,
                                 std::span<const std::uint16_t> index, int width, int height);

// Why an index map cannot be decoded with `neurons` neurons: kBadArgument
// "index K past the codebook's N neurons", the first such index; ok when
// it can.
Status IndexPastCodebook(std::span<const std::uint16_t> index, std::size_t neurons);

struct Figures {
  int neurons = 0;
  long long blocks = 0;
  int used = 0;            // neurons some block was matched to
  double mse = 0;          // on the 64 levels
  double psnr = 0;         // peak 63; infinite for a perfect match
  double psnr8 = 0;        // against the 8-bit grey, peak 255
  double bpp_fixed = 0;    // ceil(log2 N) / 4
  double bpp_entropy = 0;  // the index histogram's zeroth-order entropy / 4
  // The reconstruction's 8-bit grey against the picture's
  // (metrics/ssim.h); over a set, pooled as SimilaritySums pools them.
  // NaN where there is none (a picture below the window, or no 8-bit grey).
  double ssim = std::numeric_limits<double>::quiet_NaN();
  double ms_ssim = std::numeric_limits<double>::quiet_NaN();
};

// The figures gathered over block rows of one picture or several: the
// squared errors over all their pixels and one histogram of the indices.
class FigureSums {
 public:
  explicit FigureSums(std::span<const Neuron> neurons);
  // Block rows first_row.. of `picture` and their indices (below N, whole
  // rows of BlocksAcross(width)); only the picture's own pixels count. The
  // 8-bit figure needs the picture's grey8.
  void Add(const GreyPicture& picture, int first_row, std::span<const std::uint16_t> index);
  // The same for a reconstruction other than the index map's own (the
  // block-edge filter's, vq/deblock.h): `levels` holds its rows
  // 2 x first_row .. of the picture's, as many as the block rows cover;
  // the index map counts only in the histogram.
  void AddLevels(const GreyPicture& picture, int first_row, std::span<const std::uint16_t> index,
                 std::span<const std::uint8_t> levels);
  // The same for a reconstruction given in 8 bits (`shown`, the
  // restoration filter's, vq/restore.h): the 64-level figures of its
  // values >> 2 (the level each shows as, platform/dac.h), the 8-bit one of
  // the values themselves.
  void AddGrey8(const GreyPicture& picture, int first_row, std::span<const std::uint16_t> index,
                std::span<const std::uint8_t> shown);
  // A picture's SSIM and MS-SSIM (taken whole, not by block rows): its
  // weight is its pixels.
  void AddSimilarity(const Similarity& s, double pixels) { similarity_.Add(s, pixels); }
  // Adds the sums of another picture measured with the same codebook.
  void Merge(const FigureSums& other);
  Figures Result() const;

 private:
  // AddLevels's sums (`values` levels) or AddGrey8's (8-bit values).
  void AddPixels(const GreyPicture& picture, int first_row, std::span<const std::uint16_t> index,
                 std::span<const std::uint8_t> values, bool eight_bit);

  std::vector<std::array<std::uint8_t, 4>> levels_;
  std::vector<long long> histogram_;
  long long blocks_ = 0;
  double pixels_ = 0, sum_ = 0, sum8_ = 0;
  SimilaritySums similarity_;
};

// Row y of the reconstruction in 8 bits from the block row holding it
// (`blocks`, BlocksAcross(width) indices into `levels`), width bytes.
void ReconstructRow(const std::vector<std::array<std::uint8_t, 4>>& levels,
                    const std::uint16_t* blocks, int width, int y, std::uint8_t* out);

#endif  // CBGEN_VQ_VQ_H_

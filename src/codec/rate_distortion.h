// Rate-distortion-optimised encoding: each block's index chosen for what
// it costs in the index stream as well as for how near it is, the stream
// still an ordinary one (index_stream.h) that decompress reads unchanged.
#ifndef CBGEN_CODEC_RATE_DISTORTION_H_
#define CBGEN_CODEC_RATE_DISTORTION_H_

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "codebook/neuron.h"
#include "codec/index_model.h"
#include "codec/index_stream.h"
#include "picture/grey_picture.h"
#include "platform/status.h"
#include "vq/vq.h"

// How many of the neurons nearest encode's index the choice weighs
// beside it and the neighbours' (codec/README.md says why these).
inline constexpr int kNearestWeighed = 8;

// The running means of what a block coded as one of its neighbours'
// indices (a flag) and what an escape cost, in 1/65536 bits, over the
// blocks chosen so far: each moves a sixteenth of the way to each new
// cost, in integers.
struct AheadRates {
  std::int64_t flag = 65536, escape = 8 * 65536;
  void Add(bool neighbours, std::uint32_t bits);
};

// What index k at block (bx, by) would spare the two blocks coded after it
// that see it as a neighbour: the one below (k its up) and the one to the
// right (k its left). Such a block n, without k, can have the least of
// D_n(e_n) + lambda x escape (e_n encode's index for it, `map`'s entry
// there) and D_n(j) + lambda x flag for each neighbour j it is known to
// have (below: the block left of (bx, by); right: the three above it);
// with k, also D_n(k) + lambda x flag. Extra(k) is the sum over those
// blocks of their least with k, less the least any k could give them:
// never negative. `map` is the map as the choice holds it (chosen before
// block (bx, by), encode's from it on); the blocks looked at are those of
// the slice whose rows are top .. end - 1, which holds (bx, by).
class LookAhead {
 public:
  LookAhead(const ModelCodebook& cb, const GreyPicture& picture, std::span<const std::uint16_t> map,
            int bx, int by, int top, int end, double lambda, const AheadRates& rates);
  // Inline, without a branch: the choice asks it of every candidate.
  double Extra(int k) const {
    const std::array<std::uint8_t, 4>& w = cb_.levels[static_cast<std::size_t>(k)];
    double sum = 0;
    for (int i = 0; i < count_; ++i) {
      const After& n = after_[static_cast<std::size_t>(i)];
      sum += std::min(D(n, w) + flag_, n.without);
    }
    return sum - least_;
  }

 private:
  struct After {
    std::array<int, 4> levels{};
    std::array<int, 4> inside{};  // 1 for a pixel inside the picture, else 0
    double without = 0;           // its least without k
  };
  static double D(const After& n, const std::array<std::uint8_t, 4>& w) {
    int sum = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const int e = n.levels[i] - w[i];
      sum += n.inside[i] * e * e;
    }
    return static_cast<double>(sum);
  }
  const ModelCodebook& cb_;
  std::array<After, 2> after_;
  int count_ = 0;
  double flag_ = 0, least_ = 0;
};

// The step the reconstruction's error would make across block (bx, by)'s
// top edge, where the picture is flat there: a run of one index along a
// row under a row of another, each as near the picture, is a streak D
// does not see. Counted only where the block and the block above, over
// their pixels inside the picture, span at most kFlatSpan levels, and not
// below a slice's first row (`up` null). For a candidate of levels w it
// is the sum over the block's top pixels inside the picture whose error
// does not shrink from the error of the pixel above (|w - level| at least
// |above's w - above's level|) of the squared difference of the two
// errors, weighed as lambda x that sum / kStepPerBit: each kStepPerBit
// squared levels of step cost as one bit would. `up` is the row above as
// chosen (codec/README.md, "Streaks", says why these).
inline constexpr int kFlatSpan = 1;
inline constexpr double kStepPerBit = 8;
class TopStep {
 public:
  TopStep(const ModelCodebook& cb, const GreyPicture& picture, const std::uint16_t* up, int bx,
          int by, double lambda);
  // Inline, without a branch on the pixels: the choice asks it of every
  // candidate.
  double Of(const std::array<std::uint8_t, 4>& w) const {
    int sum = 0;
    for (std::size_t i = 0; i < 2; ++i) {
      const int own = w[i] - level_[i], step = own - above_[i];
      const bool grows = own * own >= above_[i] * above_[i];
      sum += counted_[i] * static_cast<int>(grows) * step * step;
    }
    return weight_ * static_cast<double>(sum);
  }

 private:
  double weight_ = 0;
  std::array<int, 2> counted_{};  // 1 for a top pixel the step counts at, else 0
  std::array<int, 2> level_{};    // the top pixels' levels
  std::array<int, 2> above_{};    // the errors of the pixels above them
};

// The index map compress --lambda codes: block by block in coding order,
// the index k that makes D + Extra + S + lambda x R least among the left, up,
// up-left and up-right blocks' chosen indices, encode's index e, and the
// kNearestWeighed neurons nearest e (by the squared distance of their
// BlockOf levels, then by index), where D is the sum over the block's
// pixels inside the picture of (level - BlockOf(W[k]) level)^2, Extra
// LookAhead's with AheadRates over the blocks before it in its slice, S
// TopStep's of the chosen row above, and
// R the bits coding k there would take (IndexMapCoder::NextCost), the
// models as the blocks before it in its slice left them (slices DefaultSliceRows
// high, each chosen on its own, as coded). In a flat block (its pixels
// inside span at most kFlatSpan levels) an up-left or up-right index that
// neither the left nor the up block holds is weighed only where its D is
// below both of theirs. On equal sums the first wins, the
// neighbours taken in that order, then the others by D, then by index.
// lambda 0 gives Encode's map itself. The picture has at least one pixel,
// W 1 .. kMaxCodebookNeurons neurons and lambda is finite and not negative. `threads`
// (0: the machine's cores) changes no index. Encode's index e is matched
// by `match`: with Matching::kDistance it is the block's nearest neuron by
// D itself (and lambda 0 gives that map).
std::vector<std::uint16_t> EncodeRateDistortion(const GreyPicture& picture,
                                                std::span<const Neuron> W, double lambda,
                                                int threads = 0, Matching match = Matching::kDot);

// J = d + lambda x R for a distortion d and a rate R of `bits` 1/65536
// bits, as the choice weighs them: J never falls as `bits` grows.
inline double Weighed(double d, double lambda, std::uint32_t bits) {
  return d + lambda * (static_cast<double>(bits) / 65536);
}

inline constexpr std::uint32_t kNoRateLimit = 0xFFFFFFFFu;

// The least rate (in 1/65536 bits) whose J with distortion d reaches
// `best` (lambda > 0, d at most best), or kNoRateLimit when none below it
// does: Weighed(d, lambda, r) < best for every r below it and >= best from
// it on. The choice costs no escape whose bound reaches it.
std::uint32_t RateLimit(double d, double lambda, double best);

// The stream compress --lambda writes: CompressIndices of
// EncodeRateDistortion's map, the same bytes, the indices coded once as
// they are chosen. Otherwise the status CompressIndices gives (a picture
// of no pixels, a codebook of 0 or more than kMaxCodebookNeurons neurons),
// and *out untouched.
// `progress`, when set, is told the part of the work done (0 .. 1) as it
// goes: after the matching, and after rows of blocks chosen. The
// stream's format is the same whatever `match`. `stream` gives the slice
// height and the tools (its threads are `threads`); each slice is chosen
// and coded on its own, the slices in parallel, the same bytes whatever
// `threads`. With stream.restore, the restoration filter is fitted when
// the picture has its 8-bit grey (ChooseRestore, vq/restore.h, with
// `lambda`) and sent when it pays.
Status CompressRateDistortion(const GreyPicture& picture, std::span<const Neuron> W, double lambda,
                              int threads, std::vector<std::uint8_t>* out,
                              const std::function<void(double part)>& progress = nullptr,
                              Matching match = Matching::kDot, const StreamOptions& stream = {});
// The same stream as its parts (codec/index_stream.h), for a writer that
// writes them without joining them first; *out untouched on failure.
Status CompressRateDistortionParts(const GreyPicture& picture, std::span<const Neuron> W,
                                   double lambda, int threads, StreamParts* out,
                                   const std::function<void(double part)>& progress = nullptr,
                                   Matching match = Matching::kDot,
                                   const StreamOptions& stream = {});

#endif  // CBGEN_CODEC_RATE_DISTORTION_H_

// Rate-distortion-optimised encoding: each block's index chosen for what
// it costs in the index stream as well as for how near it is, the stream
// still an ordinary one (index_stream.h) that decompress reads unchanged.
#ifndef CBGEN_CODEC_RATE_DISTORTION_H_
#define CBGEN_CODEC_RATE_DISTORTION_H_

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "codebook/neuron.h"
#include "codec/index_stream.h"
#include "picture/grey_picture.h"
#include "platform/status.h"
#include "vq/vq.h"

// How many of the neurons nearest encode's index the choice weighs
// beside it and the neighbours' (codec/README.md says why these).
inline constexpr int kNearestWeighed = 8;

// The index map compress --lambda codes: block by block in coding order,
// the index k that makes D + lambda x R least among the left, up, up-left
// and up-right blocks' chosen indices, encode's index e, and the
// kNearestWeighed neurons nearest e (by the squared distance of their
// BlockOf levels, then by index), where D is the sum over the block's
// pixels inside the picture of (level - BlockOf(W[k]) level)^2 and R the
// bits coding k there would take (IndexMapCoder::NextCost), the models as
// the blocks before it in its slice left them (slices DefaultSliceRows
// high, each chosen on its own, as coded). On equal sums the first wins, the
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
double Weighed(double d, double lambda, std::uint32_t bits);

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
// `threads`.
Status CompressRateDistortion(const GreyPicture& picture, std::span<const Neuron> W, double lambda,
                              int threads, std::vector<std::uint8_t>* out,
                              const std::function<void(double part)>& progress = nullptr,
                              Matching match = Matching::kDot, const StreamOptions& stream = {});

#endif  // CBGEN_CODEC_RATE_DISTORTION_H_

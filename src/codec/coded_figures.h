// The figures of a codebook on pictures with the rate their index streams
// really take: BandEncoder's figures (vq/band_encoder.h), bpp_coded
// set from the streams compress would write, coded as the bands come; or
// the same of the streams compress --lambda writes.
#ifndef CBGEN_CODEC_CODED_FIGURES_H_
#define CBGEN_CODEC_CODED_FIGURES_H_

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "codec/index_model.h"
#include "vq/band_encoder.h"

// Codes the index map of one picture as `bands` encodes it: made before
// any of the bands' Row or Result calls; both must outlive it.
class StreamMeter {
 public:
  StreamMeter(const ModelCodebook& model, BandEncoder& bands, const GreyPicture& picture);
  // The stream's bytes (header included), once bands.Result() is had.
  std::uint64_t Bytes();

 private:
  IndexMapCoder coder_;
};

// The index map compress codes with `lambda` (finite, 0 or more) and
// `match`: empty for 0, which is Encode's, encoded as a BandEncoder's
// bands come; EncodeRateDistortion's otherwise.
std::vector<std::uint16_t> WeighedIndices(const GreyPicture& picture,
                                          std::span<const Neuron> neurons, double lambda,
                                          int threads = 0, Matching match = Matching::kDot);

// The figures of `neurons` on the pictures together, as eval gives them,
// bpp_coded among them: of the pictures as the streams compress writes
// with `lambda` (finite, 0 or more) and `match` decode.
Figures EvaluateCoded(const std::vector<GreyPicture>& pictures, std::span<const Neuron> neurons,
                      int threads = 0, double lambda = 0, Matching match = Matching::kDot);

#endif  // CBGEN_CODEC_CODED_FIGURES_H_

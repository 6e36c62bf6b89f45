// A picture's figures and reconstruction, a band of block rows at a time:
// beside the picture, only one band's indices, one row of the
// reconstruction and the rows SSIM's window needs are held.
#ifndef CBGEN_VQ_BAND_ENCODER_H_
#define CBGEN_VQ_BAND_ENCODER_H_

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "codebook/neuron.h"
#include "metrics/ssim.h"
#include "picture/grey_picture.h"
#include "vq/vq.h"

// Block rows encoded at a time unless told otherwise.
inline constexpr int kEvalBand = 256;

// Encodes `picture` with `neurons` (Encode's rule by `match`, on `threads` threads)
// band by band, every band once and in order, adding each band's figures
// as it is encoded. Both must outlive the encoder.
class BandEncoder {
 public:
  BandEncoder(const GreyPicture& picture, std::span<const Neuron> neurons, int threads = 0,
              int band = kEvalBand, Matching match = Matching::kDot);
  // The same for an index map made otherwise (`index`: the whole
  // picture's, each below the neurons' count; it too must outlive the
  // encoder), taken a band at a time instead of encoded; `threads` measure
  // SSIM. The reconstruction, its rows and its figures are those of the
  // block-edge filter with `deblock` (vq/deblock.h; 0: none).
  BandEncoder(const GreyPicture& picture, std::span<const Neuron> neurons,
              std::span<const std::uint16_t> index, int band = kEvalBand, int threads = 1,
              int deblock = 0);
  // The same for an index map whose reconstruction is given whole in 8
  // bits (`shown`, width x height, the restoration filter's, vq/restore.h;
  // it too must outlive the encoder): its rows, its figures (the 64-level
  // ones of its values >> 2, the levels they show) and its SSIM.
  BandEncoder(const GreyPicture& picture, std::span<const Neuron> neurons,
              std::span<const std::uint16_t> index, std::span<const std::uint8_t> shown,
              int band = kEvalBand, int threads = 1);

  // Row y of the reconstruction in 8 bits, picture.width bytes, valid
  // until the next call. Rows are asked for in order (y never goes back).
  const std::uint8_t* Row(int y);
  // The figures of the whole picture: the bands not yet reached are
  // encoded first. SSIM and MS-SSIM are among them when the picture has
  // its 8-bit grey.
  Figures Result();
  // Adds this picture's sums to those of a set (after Result()).
  void AddTo(FigureSums& set) const { set.Merge(sums_); }
  // Each band's indices (whole block rows), handed on as the band is
  // encoded, the bands in order from the first: set before any Row or
  // Result, for whoever codes the index map.
  using BandSink = std::function<void(std::span<const std::uint16_t> index)>;
  void SetBandSink(BandSink sink) { sink_ = std::move(sink); }

 private:
  // Encodes the bands up to the one holding block row `by`.
  void Reach(int by);
  // The band just reached, through SSIM's window.
  void MeasureBand();
  // Row y of the band just reached, filtered, in 8 bits.
  void FilteredRow(int y, std::uint8_t* out) const;

  const GreyPicture& picture_;
  std::span<const Neuron> neurons_;
  std::span<const std::uint16_t> given_;  // the map, when not encoded here
  int threads_, band_, rows_;
  Matching match_;
  std::vector<std::array<std::uint8_t, 4>> levels_;
  FigureSums sums_;
  std::vector<std::uint8_t> row_;
  std::vector<std::uint16_t> index_;  // block rows [first_, next_)
  int deblock_ = 0;
  std::vector<std::uint8_t> filtered_;   // with deblock_, the band's rows filtered
  std::span<const std::uint8_t> shown_;  // the whole reconstruction in 8 bits, when given
  int first_ = 0, next_ = 0;
  BandSink sink_;
  std::optional<SimilarityStream> similarity_;  // when the picture has its 8-bit grey
  bool measured_ = false;                       // its SSIM is in sums_
};

// The figures of a picture and its index map (the whole of it).
Figures Measure(const GreyPicture& picture, std::span<const Neuron> neurons,
                std::span<const std::uint16_t> index);

#endif  // CBGEN_VQ_BAND_ENCODER_H_

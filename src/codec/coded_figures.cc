#include "codec/coded_figures.h"

#include "codec/index_stream.h"
#include "codec/rate_distortion.h"

StreamMeter::StreamMeter(const ModelCodebook& model, BandEncoder& bands, const GreyPicture& picture)
    : coder_(model, BlocksAcross(picture.width)) {
  bands.SetBandSink([this](std::span<const std::uint16_t> index) { coder_.AddRows(index); });
}

std::uint64_t StreamMeter::Bytes() { return StreamBytes(coder_.Finish().size()); }

std::vector<std::uint16_t> WeighedIndices(const GreyPicture& picture,
                                          std::span<const Neuron> neurons, double lambda,
                                          int threads, Matching match) {
  if (lambda == 0) return {};
  return EncodeRateDistortion(picture, neurons, lambda, threads, match);
}

Figures EvaluateCoded(const std::vector<GreyPicture>& pictures, std::span<const Neuron> neurons,
                      int threads, double lambda, Matching match) {
  const ModelCodebook model = MakeModelCodebook(neurons);
  FigureSums sums(neurons);
  double bits = 0, pixels = 0;
  for (const GreyPicture& picture : pictures) {
    const std::vector<std::uint16_t> weighed =
        WeighedIndices(picture, neurons, lambda, threads, match);
    BandEncoder bands = weighed.empty() ? BandEncoder(picture, neurons, threads, kEvalBand, match)
                                        : BandEncoder(picture, neurons, weighed);
    StreamMeter meter(model, bands, picture);
    bands.Result();
    bands.AddTo(sums);
    bits += 8.0 * static_cast<double>(meter.Bytes());
    pixels += static_cast<double>(picture.width) * picture.height;
  }
  Figures f = sums.Result();
  f.bpp_coded = pixels > 0 ? bits / pixels : 0;
  return f;
}

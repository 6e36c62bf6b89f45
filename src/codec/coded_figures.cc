#include "codec/coded_figures.h"

#include "codec/index_stream.h"

StreamMeter::StreamMeter(const ModelCodebook& model, BandEncoder& bands, const GreyPicture& picture)
    : coder_(model, BlocksAcross(picture.width)) {
  bands.SetBandSink([this](std::span<const std::uint16_t> index) { coder_.AddRows(index); });
}

std::uint64_t StreamMeter::Bytes() { return StreamBytes(coder_.Finish().size()); }

Figures EvaluateCoded(const std::vector<GreyPicture>& pictures, std::span<const Neuron> neurons,
                      int threads) {
  const ModelCodebook model = MakeModelCodebook(neurons);
  FigureSums sums(neurons);
  double bits = 0, pixels = 0;
  for (const GreyPicture& picture : pictures) {
    BandEncoder bands(picture, neurons, threads);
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

#include "codec/coded_figures.h"

#include "codec/rate_distortion.h"

StreamMeter::StreamMeter(const ModelCodebook& model, BandEncoder& bands, const GreyPicture& picture,
                         int threads)
    : coder_(model, BlocksAcross(picture.width), BlocksAcross(picture.height),
             StreamOptions{.slice_rows = 0, .tools = StreamOptions{}.tools, .threads = threads}) {
  bands.SetBandSink([this](std::span<const std::uint16_t> index) { coder_.AddRows(index); });
}

std::uint64_t StreamMeter::Bytes() {
  std::vector<std::size_t> sizes;
  for (const std::vector<std::uint8_t>& slice : coder_.Finish()) sizes.push_back(slice.size());
  return StreamBytes(sizes);
}

std::vector<std::uint16_t> WeighedIndices(const GreyPicture& picture,
                                          std::span<const Neuron> neurons, double lambda,
                                          int threads, Matching match) {
  if (lambda == 0) return {};
  return EncodeRateDistortion(picture, neurons, lambda, threads, match);
}

Evaluator::Evaluator(std::span<const Neuron> neurons, double lambda, int threads, Matching match)
    : neurons_(neurons),
      lambda_(lambda),
      threads_(threads),
      match_(match),
      model_(MakeModelCodebook(neurons)),
      sums_(neurons) {}

CodedFigures Evaluator::Add(const GreyPicture& picture, const RowReader& read_rows) {
  const std::vector<std::uint16_t> weighed =
      WeighedIndices(picture, neurons_, lambda_, threads_, match_);
  BandEncoder bands = weighed.empty() ? BandEncoder(picture, neurons_, threads_, kEvalBand, match_)
                                      : BandEncoder(picture, neurons_, weighed);
  StreamMeter meter(model_, bands, picture, threads_);  // the stream compress writes
  if (read_rows) read_rows(bands);
  CodedFigures f{bands.Result()};
  bands.AddTo(sums_);
  const double bits = 8.0 * static_cast<double>(meter.Bytes()),
               area = static_cast<double>(picture.width) * picture.height;
  f.bpp_coded = bits / area;
  bits_ += bits;
  pixels_ += area;
  return f;
}

CodedFigures Evaluator::All() const {
  CodedFigures f{sums_.Result()};
  f.bpp_coded = pixels_ > 0 ? bits_ / pixels_ : 0;
  return f;
}

CodedFigures EvaluateCoded(const std::vector<GreyPicture>& pictures,
                           std::span<const Neuron> neurons, int threads, double lambda,
                           Matching match) {
  Evaluator evaluator(neurons, lambda, threads, match);
  for (const GreyPicture& picture : pictures) evaluator.Add(picture);
  return evaluator.All();
}

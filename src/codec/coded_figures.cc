/*
 * Works out quality figures for a codebook on pictures, together with the bits their coded index
 * maps take. For each picture the evaluator settles an index map and its filters, then sends the
 * map through a band encoder whose sink feeds a slice coder. The encoder's result gives the
 * quality and the coder's slice sizes give the rate. Sums of both are kept from picture to picture
 * for the joint figures.
 */
#include "codec/coded_figures.h"

#include "codec/rate_distortion.h"
#include "vq/deblock.h"
#include "vq/restore.h"

StreamMeter::StreamMeter(const ModelCodebook& model, BandEncoder& bands, const GreyPicture& picture,
                         int threads)
    : coder_(model, BlocksAcross(picture.width), BlocksAcross(picture.height),
             StreamOptions{.slice_rows = 0, .tools = StreamOptions{}.tools, .threads = threads}) {
  // The sink holds this object's address, so the bands must complete no rows once the meter is
  // gone.
  bands.SetBandSink([this](std::span<const std::uint16_t> index) { coder_.AddRows(index); });
}

std::uint64_t StreamMeter::Bytes(std::size_t restore_bytes) {
  std::vector<std::size_t> sizes;
  for (const std::vector<std::uint8_t>& slice : coder_.Finish()) sizes.push_back(slice.size());
  return StreamBytes(sizes, restore_bytes);
}

std::vector<std::uint16_t> WeighedIndices(const GreyPicture& picture,
                                          std::span<const Neuron> neurons, double lambda,
                                          int threads, Matching match) {
  // Add reads the empty map as "not encoded yet", not as a picture without blocks.
  if (lambda == 0) return {};
  return EncodeRateDistortion(picture, neurons, lambda, threads, match);
}

Evaluator::Evaluator(std::span<const Neuron> neurons, double lambda, int threads, Matching match,
                     bool deblock, bool restore)
    : neurons_(neurons),
      lambda_(lambda),
      threads_(threads),
      match_(match),
      deblock_(deblock),
      restore_(restore),
      model_(MakeModelCodebook(neurons)),
      sums_(neurons) {}

CodedFigures Evaluator::Add(const GreyPicture& picture, const RowReader& read_rows) {
  std::vector<std::uint16_t> weighed = WeighedIndices(picture, neurons_, lambda_, threads_, match_);
  int strength = 0;
  // Restoration is fitted against grey8, so a picture without it goes unrestored even when
  // restore_ is set.
  const bool restore = restore_ && !picture.grey8.empty();
  // The filters are fitted to the whole map: it is held whole.
  if ((deblock_ || restore) && weighed.empty())
    weighed = Encode(picture, neurons_, threads_, nullptr, match_);
  if (deblock_) strength = ChooseDeblock(picture, neurons_, weighed, threads_);
  std::optional<RestoreFilter> filter;
  std::vector<std::uint8_t> shown;  // the restored reconstruction, when sent
  if (restore) {
    shown = DeblockedGrey8(neurons_, weighed, picture.width, picture.height, strength, threads_);
    filter = ChooseRestore(picture.grey8, shown, picture.width, picture.height, lambda_, threads_);
    if (filter) {
      Restore(shown, picture.width, picture.height, *filter, threads_);
    } else {
      shown = {};
    }
  }
  // A filter implies a whole map, encoded above if need be. With one, the strength isn't passed:
  // `shown` was already deblocked with it before being restored.
  BandEncoder bands = weighed.empty() ? BandEncoder(picture, neurons_, threads_, kEvalBand, match_)
                      : filter
                          ? BandEncoder(picture, neurons_, weighed, shown, kEvalBand, threads_)
                          : BandEncoder(picture, neurons_, weighed, kEvalBand, threads_, strength);
  // Made before read_rows and Result, since rows completed before the sink is set would be missing
  // from the rate.
  StreamMeter meter(model_, bands, picture, threads_);  // the stream compress writes
  if (read_rows) read_rows(bands);
  CodedFigures f{bands.Result()};
  bands.AddTo(sums_);
  const double bits =
                   8.0 * static_cast<double>(meter.Bytes(filter ? RestoreBlockBytes(*filter) : 0)),
               area = static_cast<double>(picture.width) * picture.height;
  f.bpp_coded = bits / area;
  bits_ += bits;
  pixels_ += area;
  return f;
}

CodedFigures Evaluator::All() const {
  // The rate is weighted by pixels, not a mean of rates: 100 pixels at 2 bpp and 300 at 1 bpp give
  // 500 / 400 = 1.25.
  CodedFigures f{sums_.Result()};
  f.bpp_coded = pixels_ > 0 ? bits_ / pixels_ : 0;
  return f;
}

CodedFigures EvaluateCoded(const std::vector<GreyPicture>& pictures,
                           std::span<const Neuron> neurons, int threads, double lambda,
                           Matching match, bool deblock, bool restore) {
  Evaluator evaluator(neurons, lambda, threads, match, deblock, restore);
  for (const GreyPicture& picture : pictures) evaluator.Add(picture);
  return evaluator.All();
}

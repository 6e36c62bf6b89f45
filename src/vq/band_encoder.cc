#include "vq/band_encoder.h"

#include <algorithm>
#include <cassert>

BandEncoder::BandEncoder(const GreyPicture& picture, std::span<const Neuron> neurons, int threads,
                         int band, Matching match)
    : picture_(picture),
      neurons_(neurons),
      threads_(threads),
      band_(std::max(1, band)),
      rows_(BlocksAcross(picture.height)),
      match_(match),
      levels_(NeuronLevels(neurons)),
      sums_(neurons),
      row_(static_cast<std::size_t>(picture.width)) {}

BandEncoder::BandEncoder(const GreyPicture& picture, std::span<const Neuron> neurons,
                         std::span<const std::uint16_t> index, int band)
    : BandEncoder(picture, neurons, 1, band) {
  given_ = index;
}

void BandEncoder::Reach(int by) {
  while (next_ <= by && next_ < rows_) {
    first_ = next_;
    next_ = std::min(rows_, first_ + band_);
    if (given_.empty()) {
      index_ = EncodeBlockRows(picture_, neurons_, first_, next_, threads_, nullptr, match_);
    } else {
      const auto across = static_cast<std::size_t>(BlocksAcross(picture_.width));
      index_.assign(
          given_.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(first_) * across),
          given_.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(next_) * across));
    }
    sums_.Add(picture_, first_, index_);
    if (sink_) sink_(index_);
  }
}

const std::uint8_t* BandEncoder::Row(int y) {
  Reach(y / 2);
  assert(y / 2 >= first_ && y / 2 < next_);
  const std::uint16_t* blocks = &index_[static_cast<std::size_t>(y / 2 - first_) *
                                        static_cast<std::size_t>(BlocksAcross(picture_.width))];
  for (int x = 0; x < picture_.width; ++x) {
    row_[static_cast<std::size_t>(x)] = DacTo8Bit(levels_[blocks[x / 2]][(y % 2) * 2 + x % 2]);
  }
  return row_.data();
}

Figures BandEncoder::Result() {
  Reach(rows_ - 1);
  return sums_.Result();
}

Figures Evaluate(const std::vector<GreyPicture>& pictures, std::span<const Neuron> neurons,
                 int threads, Matching match) {
  FigureSums sums(neurons);
  for (const GreyPicture& picture : pictures) {
    BandEncoder bands(picture, neurons, threads, kEvalBand, match);
    bands.Result();
    bands.AddTo(sums);
  }
  return sums.Result();
}

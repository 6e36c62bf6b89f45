/*
 * Walks a picture in bands of block rows, getting each band's indices by encoding or from a given
 * map, and adds up the figures on the way. Row and Result both drive Reach, which moves the window
 * [first_, next_) forward and never back; index_ and filtered_ hold that window only. The
 * reconstruction comes from one of three sources, tried in the same order throughout: the given
 * 8-bit picture, the filtered levels, or the neurons' levels looked up by index.
 */
#include "vq/band_encoder.h"

#include <algorithm>
#include <cassert>

#include "platform/dac.h"
#include "vq/deblock.h"

// A band of less than 1 is raised to 1, since Reach would otherwise never advance. Nothing is
// encoded yet, so the delegating constructors can still set their sources afterwards.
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
      row_(static_cast<std::size_t>(picture.width)) {
  if (!picture.grey8.empty()) similarity_.emplace(picture.width, picture.height, threads);
}

BandEncoder::BandEncoder(const GreyPicture& picture, std::span<const Neuron> neurons,
                         std::span<const std::uint16_t> index, int band, int threads, int deblock)
    : BandEncoder(picture, neurons, threads, band) {
  given_ = index;
  deblock_ = deblock;
}

BandEncoder::BandEncoder(const GreyPicture& picture, std::span<const Neuron> neurons,
                         std::span<const std::uint16_t> index, std::span<const std::uint8_t> shown,
                         int band, int threads)
    : BandEncoder(picture, neurons, threads, band) {
  given_ = index;
  shown_ = shown;
}

// Does nothing if `by` lies before next_. Bands that are skipped over are still encoded and
// summed: with 300 block rows and bands of 256, asking for row 299 handles [0, 256) and then [256,
// 300).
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
    const auto width = static_cast<std::size_t>(picture_.width);
    if (!shown_.empty()) {
      // A block row covers two pixel rows, but the last may reach past an odd height: with height
      // 5 and next_ 3, the end is 5 and not 6.
      const std::size_t end =
          width * static_cast<std::size_t>(std::min(picture_.height, 2 * next_));
      sums_.AddGrey8(picture_, first_, index_,
                     shown_.subspan(width * 2 * static_cast<std::size_t>(first_),
                                    end - width * 2 * static_cast<std::size_t>(first_)));
    } else if (deblock_ > 0) {
      // The filter gets the whole map, not index_, because its row range is counted from the top
      // of the picture.
      DeblockedRows(levels_, given_, picture_.width, picture_.height, 2 * first_,
                    std::min(picture_.height, 2 * next_), deblock_, &filtered_);
      sums_.AddLevels(picture_, first_, index_, filtered_);
    } else {
      sums_.Add(picture_, first_, index_);
    }
    if (similarity_) MeasureBand();
    // The sink sees index_ itself, which the next band overwrites, so it must copy whatever it
    // wants to keep.
    if (sink_) sink_(index_);
  }
}

void BandEncoder::MeasureBand() {
  const auto width = static_cast<std::size_t>(picture_.width),
             across = static_cast<std::size_t>(BlocksAcross(picture_.width));
  const int end = std::min(picture_.height, 2 * next_);
  constexpr int kRows = 32;  // rows of the reconstruction held at a time
  std::vector<std::uint8_t> rows(kRows * width);
  // Rows reach the similarity stream in picture order, as bands and chunks both ascend. A full
  // band of 256 block rows is 512 pixel rows, or 16 chunks.
  for (int y = 2 * first_; y < end; y += kRows) {
    const int count = std::min(kRows, end - y);
    for (int i = 0; i < count; ++i) {
      std::uint8_t* out = &rows[static_cast<std::size_t>(i) * width];
      if (!shown_.empty()) {
        std::copy_n(&shown_[static_cast<std::size_t>(y + i) * width], width, out);
        continue;
      }
      if (deblock_ > 0) {
        FilteredRow(y + i, out);
        continue;
      }
      // index_ starts at the band's first block row: with first_ 256, pixel row 515 is block row
      // 257 and so row 1 of index_.
      const auto by = static_cast<std::size_t>((y + i) / 2 - first_);
      ReconstructRow(levels_, &index_[by * across], picture_.width, y + i, out);
    }
    similarity_->Add(&picture_.grey8[static_cast<std::size_t>(y) * width], rows.data(), count);
  }
}

// The pointer leads into the given picture or into row_, which the next call overwrites. Going
// back to an earlier band trips the assertion in debug builds, as its indices are gone.
const std::uint8_t* BandEncoder::Row(int y) {
  Reach(y / 2);
  assert(y / 2 >= first_ && y / 2 < next_);
  if (!shown_.empty()) return &shown_[static_cast<std::size_t>(y) * row_.size()];
  if (deblock_ > 0) {
    FilteredRow(y, row_.data());
    return row_.data();
  }
  const std::uint16_t* blocks = &index_[static_cast<std::size_t>(y / 2 - first_) *
                                        static_cast<std::size_t>(BlocksAcross(picture_.width))];
  ReconstructRow(levels_, blocks, picture_.width, y, row_.data());
  return row_.data();
}

// filtered_ begins at pixel row 2 * first_ and holds DAC levels, which are widened to 8 bits here.
void BandEncoder::FilteredRow(int y, std::uint8_t* out) const {
  const auto width = static_cast<std::size_t>(picture_.width);
  const std::uint8_t* level = &filtered_[static_cast<std::size_t>(y - 2 * first_) * width];
  for (std::size_t x = 0; x < width; ++x) out[x] = DacTo8Bit(level[x]);
}

Figures BandEncoder::Result() {
  Reach(rows_ - 1);
  // The flag keeps a repeated call from adding the similarity twice. It is weighted by the pixel
  // count, computed in double so that large pictures cannot overflow an int.
  if (similarity_ && !measured_) {
    sums_.AddSimilarity(similarity_->Result(),
                        static_cast<double>(picture_.width) * picture_.height);
    measured_ = true;
  }
  return sums_.Result();
}

// The span of indices selects the constructor for a given map, with its defaults: bands of 256,
// one thread and no edge filter.
Figures Measure(const GreyPicture& picture, std::span<const Neuron> neurons,
                std::span<const std::uint16_t> index) {
  return BandEncoder(picture, neurons, index).Result();
}

/*
 * Pools JPEG bytes and squared error over pictures, one total per quality, by a route fixed at
 * construction. With similarity, AnchorSums keeps the totals and its points answer the getters.
 * Without it, Add fills bytes_, squared_ and pixels_, and the getters divide on request.
 */
#include "study/jpeg_anchor.h"

#include "block/block.h"
#include "picture/jpeg_file.h"

namespace {

std::vector<AnchorSetting> JpegSettings(const std::vector<int>& qualities) {
  std::vector<AnchorSetting> settings;
  settings.reserve(qualities.size());
  for (const int q : qualities) settings.push_back({AnchorCodec::kJpeg, q});
  return settings;
}

}  // namespace

// q_ is declared first, so the later members read the filled q_, not the moved-from parameter.
JpegSums::JpegSums(std::vector<int> qualities, bool similarity)
    : q_(std::move(qualities)),
      similarity_(similarity),
      sums_(JpegSettings(q_)),
      bytes_(q_.size()),
      squared_(q_.size()) {}

Status JpegSums::Add(const GreyPicture& picture) {
  if (similarity_) return sums_.Add(picture, 1);
  // Gathered in locals first, so a failure at a later quality leaves the totals untouched.
  std::vector<std::uint64_t> bytes(q_.size());
  std::vector<double> squared(q_.size());
  for (std::size_t i = 0; i < q_.size(); ++i) {
    std::size_t size = 0;
    if (Status s =
            JpegGreyError(picture.grey8, picture.width, picture.height, q_[i], &size, &squared[i]);
        !s.ok()) {
      return s;
    }
    bytes[i] = size;
  }
  for (std::size_t i = 0; i < q_.size(); ++i) {
    bytes_[i] += bytes[i];
    squared_[i] += squared[i];
  }
  pixels_ += static_cast<double>(picture.width) * picture.height;
  return {};
}

std::uint64_t JpegSums::Bytes(std::size_t i) const {
  return similarity_ ? sums_.Points()[i].bytes : bytes_[i];
}

double JpegSums::Bpp(std::size_t i) const {
  // For example, 1,000 bytes over 16,000 pixels give 0.5.
  return similarity_ ? sums_.Points()[i].bpp : 8.0 * static_cast<double>(bytes_[i]) / pixels_;
}

double JpegSums::Psnr8(std::size_t i) const {
  return similarity_ ? sums_.Points()[i].psnr8 : Psnr(squared_[i] / pixels_, 255.0);
}

std::vector<std::pair<double, double>> JpegSums::Points() const {
  std::vector<std::pair<double, double>> points;
  for (std::size_t i = 0; i < q_.size(); ++i) points.emplace_back(Bpp(i), Psnr8(i));
  return points;
}

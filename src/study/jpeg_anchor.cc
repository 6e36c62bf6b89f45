#include "study/jpeg_anchor.h"

#include <cmath>
#include <cstdint>

#include "block/block.h"
#include "picture/jpeg_file.h"

JpegSums::JpegSums(std::vector<int> qualities)
    : q_(std::move(qualities)), bits_(q_.size()), squared_(q_.size()), similarity_(q_.size()) {}

bool JpegSums::Add(const GreyPicture& picture, std::string* error) {
  for (std::size_t i = 0; i < q_.size(); ++i) {
    std::vector<std::uint8_t> file, decoded;
    if (!JpegGrey(picture.grey8, picture.width, picture.height, q_[i], &file, &decoded, error))
      return false;
    bits_[i] += 8.0 * static_cast<double>(file.size());
    for (std::size_t k = 0; k < decoded.size(); ++k) {
      const double e = static_cast<double>(decoded[k]) - picture.grey8[k];
      squared_[i] += e * e;
    }
    similarity_[i].Add(MeasureSimilarity(picture.grey8, decoded, picture.width, picture.height),
                       static_cast<double>(picture.width) * picture.height);
  }
  pixels_ += static_cast<double>(picture.width) * picture.height;
  return true;
}

double JpegSums::Bpp(std::size_t i) const { return bits_[i] / pixels_; }

double JpegSums::Psnr8(std::size_t i) const {
  const double mse = squared_[i] / pixels_;
  return mse > 0 ? Psnr(mse, 255.0) : INFINITY;
}

std::vector<std::pair<double, double>> JpegSums::Points() const {
  std::vector<std::pair<double, double>> points;
  for (std::size_t i = 0; i < q_.size(); ++i) points.emplace_back(Bpp(i), Psnr8(i));
  return points;
}

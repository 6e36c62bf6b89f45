#include "study/jpeg_anchor.h"

#include <cmath>
#include <cstdint>

#include "picture/jpeg_file.h"

JpegSums::JpegSums(std::vector<int> qualities)
    : q_(std::move(qualities)), bits_(q_.size()), squared_(q_.size()) {}

bool JpegSums::Add(const GreyPicture& picture, std::string* error) {
  std::vector<double> bits(q_.size()), squared(q_.size());
  for (std::size_t i = 0; i < q_.size(); ++i) {
    std::size_t bytes = 0;
    if (!JpegGreyError(picture.grey8, picture.width, picture.height, q_[i], &bytes, &squared[i],
                       error))
      return false;
    bits[i] = 8.0 * static_cast<double>(bytes);
  }
  for (std::size_t i = 0; i < q_.size(); ++i) {
    bits_[i] += bits[i];
    squared_[i] += squared[i];
  }
  pixels_ += static_cast<double>(picture.width) * picture.height;
  return true;
}

double JpegSums::Bpp(std::size_t i) const { return bits_[i] / pixels_; }

double JpegSums::Psnr8(std::size_t i) const {
  const double mse = squared_[i] / pixels_;
  return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : INFINITY;
}

std::vector<std::pair<double, double>> JpegSums::Points() const {
  std::vector<std::pair<double, double>> points;
  for (std::size_t i = 0; i < q_.size(); ++i) points.emplace_back(Bpp(i), Psnr8(i));
  return points;
}

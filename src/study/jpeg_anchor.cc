#include "study/jpeg_anchor.h"

namespace {

std::vector<AnchorSetting> JpegSettings(const std::vector<int>& qualities) {
  std::vector<AnchorSetting> settings;
  settings.reserve(qualities.size());
  for (const int q : qualities) settings.push_back({AnchorCodec::kJpeg, q});
  return settings;
}

}  // namespace

JpegSums::JpegSums(std::vector<int> qualities)
    : q_(std::move(qualities)), sums_(JpegSettings(q_)) {}

bool JpegSums::Add(const GreyPicture& picture, std::string* error) {
  return sums_.Add(picture, 1, error);
}

double JpegSums::Bpp(std::size_t i) const { return sums_.Points()[i].bpp; }

double JpegSums::Psnr8(std::size_t i) const { return sums_.Points()[i].psnr8; }

std::vector<std::pair<double, double>> JpegSums::Points() const {
  std::vector<std::pair<double, double>> points;
  for (const AnchorPoint& p : sums_.Points()) points.emplace_back(p.bpp, p.psnr8);
  return points;
}

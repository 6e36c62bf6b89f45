/*
 * Codes pictures at a list of settings and keeps raw totals, from which the figures are worked out
 * on request. The per-setting vectors run parallel to settings_, while pixels_ is one count that
 * every setting divides by, so a picture has to count for all settings or for none. Add therefore
 * gathers a picture's results in locals and commits them once every setting has succeeded. Merge
 * joins the totals of separate objects, and Points divides without changing them.
 */
#include "anchor/anchor_sums.h"

#include <cmath>
#include <utility>

#include "block/block.h"
#include "platform/parallel.h"

AnchorSums::AnchorSums(std::vector<AnchorSetting> settings)
    : settings_(std::move(settings)),
      bytes_(settings_.size()),
      squared_(settings_.size()),
      similarity_(settings_.size()) {}

Status AnchorSums::Add(const GreyPicture& picture, int jobs,
                       std::vector<std::vector<std::uint8_t>>* files) {
  const std::size_t n = settings_.size();
  std::vector<std::uint64_t> bytes(n);
  std::vector<double> squared(n);
  std::vector<Similarity> similarity(n);
  std::vector<Status> failed(n);
  std::vector<std::vector<std::uint8_t>> coded_files(files != nullptr ? n : 0);
  // Each task writes only at its own index i, so the threads share no element and need no lock.
  ParallelFor(n, jobs, [&](std::size_t i) {
    AnchorCoded coded;
    failed[i] = AnchorCode(picture.grey8, picture.width, picture.height, settings_[i].codec,
                           settings_[i].quality, &coded);
    if (!failed[i].ok()) return;
    bytes[i] = coded.bytes.size();
    double sum = 0;  // in the pixels' order: the same figures for any jobs
    for (std::size_t k = 0; k < coded.decoded.size(); ++k) {
      const double e = static_cast<double>(coded.decoded[k]) - picture.grey8[k];
      sum += e * e;
    }
    squared[i] = sum;
    similarity[i] = MeasureSimilarity(picture.grey8, coded.decoded, picture.width, picture.height,
                                      /*threads=*/1);
    if (files != nullptr) coded_files[i] = std::move(coded.bytes);
  });
  // Looked through in the settings' order, so the status returned does not depend on which thread
  // failed first; leaving here has touched neither the members nor *files.
  for (const Status& s : failed) {
    if (!s.ok()) return s;
  }
  for (std::size_t i = 0; i < n; ++i) {
    bytes_[i] += bytes[i];
    squared_[i] += squared[i];
  }
  const double pixels = static_cast<double>(picture.width) * picture.height;
  for (std::size_t i = 0; i < n; ++i) similarity_[i].Add(similarity[i], pixels);
  pixels_ += pixels;
  if (files != nullptr) *files = std::move(coded_files);
  return {};
}

// Entries are matched by index alone, so `other` must hold the same settings in the same order.
void AnchorSums::Merge(const AnchorSums& other) {
  for (std::size_t i = 0; i < settings_.size(); ++i) {
    bytes_[i] += other.bytes_[i];
    squared_[i] += other.squared_[i];
    similarity_[i].Merge(other.similarity_[i]);
  }
  pixels_ += other.pixels_;
}

std::vector<AnchorPoint> AnchorSums::Points() const {
  std::vector<AnchorPoint> points;
  for (std::size_t i = 0; i < settings_.size(); ++i) {
    AnchorPoint& p = points.emplace_back();
    p.setting = settings_[i];
    p.bytes = bytes_[i];
    // 1000 bytes over 4000 pixels give 2 bits a pixel; with no picture added this is 0 / 0, a NaN.
    p.bpp = 8.0 * static_cast<double>(bytes_[i]) / pixels_;
    const double mse = squared_[i] / pixels_;
    p.psnr8 = Psnr(mse, 255.0);
    p.similarity = similarity_[i].Result();
  }
  return points;
}

Status AnchorSettings(const std::vector<AnchorCodec>& codecs, const std::vector<int>& qualities,
                      std::vector<AnchorSetting>* settings) {
  // Filled apart from *settings, which a refused quality thus leaves as it was.
  std::vector<AnchorSetting> out;
  for (const AnchorCodec codec : codecs) {
    for (const int q : qualities) {
      if (Status s = CheckAnchorQuality(codec, q); !s.ok()) return s;
      out.push_back({codec, q});
    }
  }
  *settings = std::move(out);
  return {};
}

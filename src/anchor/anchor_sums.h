// The anchors' figures over a set of pictures, pooled as eval pools a
// codebook's: the coded files' bytes over all the pixels, the squared
// errors of all the pixels together, SSIM and MS-SSIM as SimilaritySums
// pools them (metrics/ssim.h).
#ifndef CBGEN_ANCHOR_ANCHOR_SUMS_H_
#define CBGEN_ANCHOR_ANCHOR_SUMS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "anchor/anchor.h"
#include "metrics/ssim.h"
#include "picture/grey_picture.h"
#include "platform/status.h"

struct AnchorSetting {
  AnchorCodec codec;
  int quality;
};

// One setting's figures over the pictures added.
struct AnchorPoint {
  AnchorSetting setting;
  std::uint64_t bytes = 0;  // of all the coded files
  double bpp = 0;           // 8 x bytes / pixels
  double psnr8 = 0;         // infinite when every pixel came back
  Similarity similarity;    // NaN where a picture is too small for it
};

class AnchorSums {
 public:
  explicit AnchorSums(std::vector<AnchorSetting> settings);

  // Codes `picture` (its 8-bit grey) at every setting, the settings shared
  // out over up to `jobs` threads (0: every core). With `files`, each
  // setting's coded file, in the settings' order. When a codec cannot code
  // it, AnchorCode's status (the first setting's that failed), the sums as
  // they were.
  Status Add(const GreyPicture& picture, int jobs,
             std::vector<std::vector<std::uint8_t>>* files = nullptr);

  // Adds the pictures `other` holds (of the same settings).
  void Merge(const AnchorSums& other);

  const std::vector<AnchorSetting>& settings() const { return settings_; }
  // The figures of each setting, in order.
  std::vector<AnchorPoint> Points() const;

 private:
  std::vector<AnchorSetting> settings_;
  std::vector<std::uint64_t> bytes_;
  std::vector<double> squared_;
  std::vector<SimilaritySums> similarity_;
  double pixels_ = 0;
};

// The settings of every codec in `codecs` at every quality in `qualities`,
// codec by codec. Otherwise kBadArgument naming the first quality a codec
// has not.
Status AnchorSettings(const std::vector<AnchorCodec>& codecs, const std::vector<int>& qualities,
                      std::vector<AnchorSetting>* settings);

#endif  // CBGEN_ANCHOR_ANCHOR_SUMS_H_

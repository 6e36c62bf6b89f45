/*
 * Codes one grey picture at a wanted rate, by codebook or by anchor codec, and measures the result
 * over the whole picture. LambdaNearest finds a weight by compressing repeatedly and looking at
 * the stream's length alone; VqPanel compresses at a given weight, decodes the bytes and measures
 * what comes back. AnchorPanel searches and measures in one call. Outputs are assigned at the end,
 * so a failed step leaves the caller's value untouched.
 */
#include "study/compare.h"

#include <cmath>
#include <utility>

#include "block/block.h"
#include "codec/index_stream.h"
#include "codec/rate_distortion.h"
#include "metrics/ssim.h"
#include "vq/vq.h"

namespace {

double Pixels(const GreyPicture& picture) {
  return static_cast<double>(picture.width) * picture.height;
}

// The original's length drives the loop, so `coded` needs at least as many pixels.
double Psnr8(const std::vector<std::uint8_t>& original, const std::vector<std::uint8_t>& coded) {
  double squared = 0;
  for (std::size_t i = 0; i < original.size(); ++i) {
    const double e = static_cast<double>(coded[i]) - original[i];
    squared += e * e;
  }
  const double mse = squared / static_cast<double>(original.size());
  return Psnr(mse, 255.0);
}

// The stream's bits a pixel at `lambda`.
Status StreamBpp(const GreyPicture& picture, std::span<const Neuron> W, double lambda, int jobs,
                 double* bpp) {
  std::vector<std::uint8_t> bytes;
  if (Status s = CompressRateDistortion(picture, W, lambda, jobs, &bytes); !s.ok()) return s;
  *bpp = 8.0 * static_cast<double>(bytes.size()) / Pixels(picture);
  return {};
}

std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", v);
  return text;
}

}  // namespace

ComparePanel OriginalPanel(const GreyPicture& picture) {
  ComparePanel p;
  p.name = "original";
  p.grey8 = picture.grey8;
  p.bpp = 8;
  p.psnr8 = INFINITY;
  p.ssim = MeasureSimilarity(picture.grey8, picture.grey8, picture.width, picture.height).ssim;
  return p;
}

Status VqPanel(const GreyPicture& picture, std::span<const Neuron> W, double lambda, int jobs,
               ComparePanel* out) {
  std::vector<std::uint8_t> bytes;
  DecodedIndices decoded;
  Status s = CompressRateDistortion(picture, W, lambda, jobs, &bytes);
  if (s.ok())
    s = DecompressIndices(bytes, W, &decoded, static_cast<std::uint64_t>(Pixels(picture)), jobs);
  if (!s.ok()) return s;
  ComparePanel p;
  p.name = "VQ";
  p.setting = "lambda " + Number(lambda);
  p.grey8 = DecodedGrey8(W, decoded, jobs);  // as decompress writes it
  p.bpp = 8.0 * static_cast<double>(bytes.size()) / Pixels(picture);
  p.psnr8 = Psnr8(picture.grey8, p.grey8);
  p.ssim = MeasureSimilarity(picture.grey8, p.grey8, picture.width, picture.height, jobs).ssim;
  *out = std::move(p);
  return {};
}

Status LambdaNearest(const GreyPicture& picture, std::span<const Neuron> W, double bpp, int jobs,
                     double* lambda) {
  double best = 0, best_bpp = 0;
  // Weight 0 is the first candidate, and the answer when its rate is already at or below the
  // target.
  if (Status s = StreamBpp(picture, W, 0, jobs, &best_bpp); !s.ok()) return s;
  if (best_bpp > bpp) {
    // The rate falls as lambda grows: bisect log2 lambda.
    double low = -8, high = 16;
    // 24 halvings of a range 24 wide leave about 1.4e-6 in log2. The first try is 2^4 = 16; if its
    // rate is still too high, low becomes 4 and the next try is 2^10 = 1024.
    for (int step = 0; step < 24; ++step) {
      const double mid = (low + high) / 2, l = std::exp2(mid);
      double at = 0;
      if (Status s = StreamBpp(picture, W, l, jobs, &at); !s.ok()) return s;
      // The nearest rate may turn up at any step, so it is kept apart from the bounds; a tie keeps
      // the earlier weight.
      if (std::abs(at - bpp) < std::abs(best_bpp - bpp)) {
        best = l;
        best_bpp = at;
      }
      if (at > bpp) {
        low = mid;
      } else {
        high = mid;
      }
    }
  }
  *lambda = best;
  return {};
}

Status AnchorPanel(const GreyPicture& picture, AnchorCodec codec, double bpp, ComparePanel* out) {
  const AnchorCodecInfo& info = AnchorInfo(codec);
  // 512 x 512 pixels at 0.5 bits each want 16384 bytes.
  const std::size_t want = static_cast<std::size_t>(std::llround(bpp * Pixels(picture) / 8));
  auto code = [&](int q, AnchorCoded* coded) {
    return AnchorCode(picture.grey8, picture.width, picture.height, codec, q, coded);
  };
  // The first quality whose file reaches `want` bytes, then the nearest of
  // it and its neighbours.
  int low = info.lowest, high = info.highest;
  while (low < high) {
    // Rounding down keeps mid below high, so both branches shrink the range. If no quality reaches
    // the size, low ends at the highest.
    const int mid = low + (high - low) / 2;
    AnchorCoded coded;
    if (Status s = code(mid, &coded); !s.ok()) return s;
    if (coded.bytes.size() >= want) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  const auto off = [&](const AnchorCoded& c) {
    return std::abs(static_cast<double>(c.bytes.size()) - static_cast<double>(want));
  };
  AnchorCoded best;
  int best_q = 0;
  bool have = false;
  // The neighbours are clamped to the codec's range. Qualities are tried upwards with a strict
  // comparison, so of two equally near the lower wins.
  for (int q = std::max(info.lowest, low - 1); q <= std::min(info.highest, low + 1); ++q) {
    AnchorCoded coded;
    if (Status s = code(q, &coded); !s.ok()) return s;
    if (!have || off(coded) < off(best)) {
      best = std::move(coded);
      best_q = q;
      have = true;
    }
  }
  ComparePanel p;
  p.name = std::string(info.name);
  p.setting = "quality " + std::to_string(best_q);
  p.bpp = 8.0 * static_cast<double>(best.bytes.size()) / Pixels(picture);
  p.psnr8 = Psnr8(picture.grey8, best.decoded);
  p.ssim = MeasureSimilarity(picture.grey8, best.decoded, picture.width, picture.height).ssim;
  // Moved only now, because both measures above read the decoded picture.
  p.grey8 = std::move(best.decoded);
  *out = std::move(p);
  return {};
}

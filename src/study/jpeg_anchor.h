// The JPEG anchor: baseline JPEG (libjpeg-turbo's defaults) of pictures'
// 8-bit grey at some qualities, pooled over the pictures as eval pools its
// figures: the files' bits and the squared errors over all the pixels.
#ifndef CBGEN_STUDY_JPEG_ANCHOR_H_
#define CBGEN_STUDY_JPEG_ANCHOR_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "anchor/anchor_sums.h"
#include "picture/grey_picture.h"
#include "platform/status.h"

class JpegSums {
 public:
  // Without `similarity` the sums have no SSIM (SimilarityOf is not to be
  // asked), and each JPEG is decoded a row at a time: only the picture's
  // grey and one JPEG are held, not its decoding too.
  explicit JpegSums(std::vector<int> qualities, bool similarity = true);
  // Adds a picture (it needs its 8-bit grey) at every quality; otherwise the
  // status JpegGreyError (or AnchorCode) gives, the sums as they were.
  Status Add(const GreyPicture& picture);

  const std::vector<int>& qualities() const { return q_; }
  // Quality i's bits over the pixels, and its psnr8 (infinite when exact);
  // its files' bytes; its SSIM and MS-SSIM, pooled as eval pools them.
  double Bpp(std::size_t i) const;
  double Psnr8(std::size_t i) const;
  std::uint64_t Bytes(std::size_t i) const;
  Similarity SimilarityOf(std::size_t i) const { return sums_.Points()[i].similarity; }
  // (bpp, psnr8) at each quality, in order.
  std::vector<std::pair<double, double>> Points() const;

 private:
  std::vector<int> q_;
  bool similarity_;
  AnchorSums sums_;
  // Without similarity: each quality's bytes and squared errors, and the
  // pixels, over the pictures added.
  std::vector<std::uint64_t> bytes_;
  std::vector<double> squared_;
  double pixels_ = 0;
};

#endif  // CBGEN_STUDY_JPEG_ANCHOR_H_

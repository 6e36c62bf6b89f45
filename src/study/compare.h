// A picture beside its codings at one rate: the VQ stream of a codebook
// (compress, at a weight of the rate) and each anchor at the quality whose
// rate lands nearest, each with its figures over the whole picture.
#ifndef CBGEN_STUDY_COMPARE_H_
#define CBGEN_STUDY_COMPARE_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "anchor/anchor.h"
#include "codebook/neuron.h"
#include "picture/grey_picture.h"
#include "platform/status.h"

// One picture of a comparison, in 8-bit grey, and its figures against the
// original's 8-bit grey.
struct ComparePanel {
  std::string name;     // "original", "VQ", or the codec's name
  std::string setting;  // "lambda 4", "quality 23"; "" for the original
  std::vector<std::uint8_t> grey8;
  double bpp = 0;
  double psnr8 = 0;  // infinite when every pixel is the original's
  double ssim = 1;   // NaN when the picture is too small for it
};

// The original itself (8 bits a pixel, no error).
ComparePanel OriginalPanel(const GreyPicture& picture);

// The picture as compress --lambda `lambda` codes it with W and decompress
// gives it back, shown in 8 bits. Otherwise the status compress gives.
Status VqPanel(const GreyPicture& picture, std::span<const Neuron> W, double lambda, int jobs,
               ComparePanel* out);

// The lambda whose stream lands nearest `bpp` bits a pixel: 0 when even
// its stream is not above it, else the best of a bisection over log2
// lambda in [-8, 16] (24 steps).
// Otherwise the status compress gives.
Status LambdaNearest(const GreyPicture& picture, std::span<const Neuron> W, double bpp, int jobs,
                     double* lambda);

// `codec` at the quality whose file lands nearest `bpp` (a bisection over
// its qualities, the file's size taken as growing with the quality, and
// the qualities either side of where it ends).
// Otherwise the status AnchorCode gives.
Status AnchorPanel(const GreyPicture& picture, AnchorCodec codec, double bpp, ComparePanel* out);

#endif  // CBGEN_STUDY_COMPARE_H_

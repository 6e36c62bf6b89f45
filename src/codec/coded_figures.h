// What eval reports of a codebook on pictures: BandEncoder's figures
// (vq/band_encoder.h) and the rate the index streams compress would write
// really take, coded as the bands come; and the list of those figures
// every output (text, JSON, CSV, Python) is made from.
#ifndef CBGEN_CODEC_CODED_FIGURES_H_
#define CBGEN_CODEC_CODED_FIGURES_H_

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "codec/index_model.h"
#include "codec/index_stream.h"
#include "vq/band_encoder.h"

// vq's figures and the coded rate.
struct CodedFigures : Figures {
  // 8 x the index stream's bytes (codec/index_stream.h, header included)
  // over the pixels; over a set, all the pictures' streams over all their
  // pixels.
  double bpp_coded = 0;
};

// The figures as every output shows them, in their order. Adding a figure
// is its member above (and computing it) and its line here.
struct FigureField {
  enum Kind {
    kCount,   // a whole number
    kFigure,  // a real number, infinite where it has no end (the PSNR of
              // a perfect reconstruction), NaN where it has no value
  };
  const char* name;
  Kind kind;
  const char* unit;  // after the value in text ("" for none)
  // A figure of the pictures alone, the same for every codebook: sweep's
  // rows, all on the same pictures, leave it out.
  bool of_pictures;
  // Whether sweep gives it for a pair's k-means and refined codebooks too
  // (its kmeans_NAME and refined_NAME columns: the qualities first, then
  // the rates, each in this list's order).
  enum Compared { kNotCompared, kComparedQuality, kComparedRate };
  Compared compared;
  double (*value)(const CodedFigures& f);
};

inline constexpr FigureField kFigureFields[] = {
    {"neurons", FigureField::kCount, "", false, FigureField::kNotCompared,
     [](const CodedFigures& f) { return static_cast<double>(f.neurons); }},
    {"blocks", FigureField::kCount, "", true, FigureField::kNotCompared,
     [](const CodedFigures& f) { return static_cast<double>(f.blocks); }},
    {"used", FigureField::kCount, "", false, FigureField::kNotCompared,
     [](const CodedFigures& f) { return static_cast<double>(f.used); }},
    {"mse", FigureField::kFigure, "", false, FigureField::kNotCompared,
     [](const CodedFigures& f) { return f.mse; }},
    {"psnr", FigureField::kFigure, " dB", false, FigureField::kComparedQuality,
     [](const CodedFigures& f) { return f.psnr; }},
    {"psnr8", FigureField::kFigure, " dB", false, FigureField::kComparedQuality,
     [](const CodedFigures& f) { return f.psnr8; }},
    {"bpp_fixed", FigureField::kFigure, "", false, FigureField::kComparedRate,
     [](const CodedFigures& f) { return f.bpp_fixed; }},
    {"bpp_entropy", FigureField::kFigure, "", false, FigureField::kComparedRate,
     [](const CodedFigures& f) { return f.bpp_entropy; }},
    {"bpp_coded", FigureField::kFigure, "", false, FigureField::kComparedRate,
     [](const CodedFigures& f) { return f.bpp_coded; }},
    {"ssim", FigureField::kFigure, "", false, FigureField::kComparedQuality,
     [](const CodedFigures& f) { return f.ssim; }},
    {"ms_ssim", FigureField::kFigure, "", false, FigureField::kComparedQuality,
     [](const CodedFigures& f) { return f.ms_ssim; }},
};

// Codes the index map of one picture as `bands` encodes it, in the slices
// compress cuts it into (the slices a band completes on up to `threads`
// threads): made before any of the bands' Row or Result calls; both must
// outlive it.
class StreamMeter {
 public:
  StreamMeter(const ModelCodebook& model, BandEncoder& bands, const GreyPicture& picture,
              int threads = 0);
  // The stream's bytes (header included, and a restoration filter's
  // block of `restore_bytes`), once bands.Result() is had.
  std::uint64_t Bytes(std::size_t restore_bytes = 0);

 private:
  SliceCoder coder_;
};

// The index map compress codes with `lambda` (finite, 0 or more) and
// `match`: empty for 0, which is Encode's, encoded as a BandEncoder's
// bands come; EncodeRateDistortion's otherwise.
std::vector<std::uint16_t> WeighedIndices(const GreyPicture& picture,
                                          std::span<const Neuron> neurons, double lambda,
                                          int threads = 0, Matching match = Matching::kDot);

// The figures of `neurons` on pictures given one after another, each
// picture's and all together's, as eval gives them: of the pictures as
// the streams compress writes with `lambda` (finite, 0 or more) and
// `match` decode, with the block-edge filter compress chooses
// (ChooseDeblock, vq/deblock.h) unless `deblock` is false, and the
// restoration filter it sends (ChooseRestore, vq/restore.h) unless
// `restore` is false.
// The neurons must outlive it.
class Evaluator {
 public:
  explicit Evaluator(std::span<const Neuron> neurons, double lambda = 0, int threads = 0,
                     Matching match = Matching::kDot, bool deblock = true, bool restore = true);
  Evaluator(const Evaluator&) = delete;
  Evaluator& operator=(const Evaluator&) = delete;

  // Called with a picture's bands before its figures are taken, to read
  // the reconstruction's rows (BandEncoder::Row).
  using RowReader = std::function<void(BandEncoder& bands)>;
  // Adds a picture (with its grey8): its own figures.
  CodedFigures Add(const GreyPicture& picture, const RowReader& read_rows = {});
  // The figures of all the pictures added (at least one).
  CodedFigures All() const;

 private:
  std::span<const Neuron> neurons_;
  double lambda_;
  int threads_;
  Matching match_;
  bool deblock_, restore_;
  ModelCodebook model_;
  FigureSums sums_;
  double bits_ = 0, pixels_ = 0;
};

// The Evaluator's figures of the pictures together.
CodedFigures EvaluateCoded(const std::vector<GreyPicture>& pictures,
                           std::span<const Neuron> neurons, int threads = 0, double lambda = 0,
                           Matching match = Matching::kDot, bool deblock = true,
                           bool restore = true);

#endif  // CBGEN_CODEC_CODED_FIGURES_H_

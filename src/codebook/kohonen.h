// The codebook trainer: scans a screen rectangle in 2 x 2 windows into a
// growing competitive layer of at most 2400 neurons.
#ifndef CBGEN_CODEBOOK_KOHONEN_H_
#define CBGEN_CODEBOOK_KOHONEN_H_

#include <array>
#include <cstdint>
#include <vector>

#include "platform/screen_rect.h"

inline constexpr int kMaxNeurons = 2400;

using Neuron = std::array<float, 5>;

enum class TrainingEnd {
  kComplete,      // the scan covered the rectangle
  kOutOfNeurons,  // the table reached 2400 neurons
};

struct TrainingResult {
  TrainingEnd end = TrainingEnd::kComplete;
  std::vector<Neuron> W;  // neurons in order of creation
};

// One training pass over the rectangle, reading pixels with getpixel and
// marking each new neuron with putpixel(…, 63). No console or file I/O and
// no exit: the caller decides what an outcome means.
TrainingResult TrainKohonen(ScreenRect rect, std::uint8_t dim, float R0, float alfa);

// The trainer as the program runs it: trains, then writes teste.cod in the
// current folder (WriteCodebook in codebook_file.h). When the table fills
// up the run ends with RunFailure::kOutOfNeurons, no file touched; when the
// file cannot be written, with RunFailure::kCodebookWrite (run_failure.h).
void GeradorKohonen(ScreenRect rect, std::uint8_t dim, float R0, float alfa);

#endif  // CBGEN_CODEBOOK_KOHONEN_H_

// The codebook trainer: scans a screen rectangle in 2 x 2 windows into a
// growing competitive layer of at most 2400 neurons.
#ifndef CBGEN_CODEBOOK_KOHONEN_H_
#define CBGEN_CODEBOOK_KOHONEN_H_

#include <array>
#include <cstdint>
#include <vector>

#include "platform/pixel_view.h"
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

// Told after each row of windows: the row (1-based), the rows in all, and
// the neurons so far.
struct TrainingProgress {
  void (*row_done)(void* context, long long row, long long rows, int neurons) = nullptr;
  void* context = nullptr;
};

// One training pass over the rectangle of the screen, reading its pixels
// and marking each new neuron with putpixel(…, 63). No console or file I/O
// and no exit: the caller decides what an outcome means. A close of the
// window can end the run from here, as from any screen call.
TrainingResult TrainKohonen(ScreenRect rect, std::uint8_t dim, float R0, float alfa,
                            TrainingProgress progress = {});

// The same pass over pixels held anywhere, as if they were the screen
// (`view` at the top left, 0 elsewhere): no marker, no screen call, so
// passes may run on threads side by side. The neurons are those
// TrainKohonen gives on a screen holding the same pixels; the markers never
// feed back, since windows are disjoint.
TrainingResult TrainKohonenOn(const PixelView& view, ScreenRect rect, std::uint8_t dim, float R0,
                              float alfa);

// The trainer as the program runs it: trains, then writes teste.cod in the
// current folder (WriteCodebook in codebook_file.h). When the table fills
// up the run ends with RunFailure::kOutOfNeurons, no file touched; when the
// file cannot be written, with RunFailure::kCodebookWrite (run_failure.h).
void GeradorKohonen(ScreenRect rect, std::uint8_t dim, float R0, float alfa,
                    TrainingProgress progress = {});

#endif  // CBGEN_CODEBOOK_KOHONEN_H_

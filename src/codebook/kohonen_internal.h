// Pieces of the trainer that its tests and benchmarks look at.
#ifndef CBGEN_CODEBOOK_KOHONEN_INTERNAL_H_
#define CBGEN_CODEBOOK_KOHONEN_INTERNAL_H_

#include <cstdint>

#include "codebook/kohonen.h"
#include "codebook/search.h"

// The radius threshold 1 - R0 * R0 / 2, in double, rounded to float.
inline float RadiusThreshold(float R0) {
  return static_cast<float>(1.0 - static_cast<double>(R0) * static_cast<double>(R0) / 2.0);
}

// The trainer as written, window by window, with a plain scalar search and
// no shortcut: the yardstick for TrainKohonen.
TrainingResult TrainKohonenReference(ScreenRect rect, std::uint8_t dim, float R0, float alfa);

// TrainKohonen with the given search kernel.
// TrainKohonen (when `on_screen`: markers, attention, progress) or
// TrainKohonenOn with the given search kernel.
TrainingResult TrainKohonenWith(SearchFunction search, const PixelView& view, bool on_screen,
                                ScreenRect rect, std::uint8_t dim, float R0, float alfa,
                                TrainingProgress progress = {});

#endif  // CBGEN_CODEBOOK_KOHONEN_INTERNAL_H_

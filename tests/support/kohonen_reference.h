// The yardstick of the trainer's tests and benchmarks.
#ifndef CBGEN_TESTS_SUPPORT_KOHONEN_REFERENCE_H_
#define CBGEN_TESTS_SUPPORT_KOHONEN_REFERENCE_H_

#include <cstdint>
#include <span>

#include "codebook/kohonen.h"

// The trainer as written, window by window, with a plain scalar search and
// no shortcut, reading `view` as the screen and telling the observer of
// every new neuron (its marker), wherever it lies.
TrainingResult TrainKohonenReference(const PixelView& view, ScreenRect rect, std::uint8_t dim,
                                     float R0, float alfa, TrainingObserver* observer = nullptr);

// The same rule, written window by window, over a stream of windows given
// by their pixel keys (WindowKey), with a table of `limit` neurons; *taken
// is set to the windows taken, up to the one that filled the table.
TrainingResult TrainWindowsReference(std::span<const std::uint32_t> keys, float R0, float alfa,
                                     int limit, long long* taken);

#endif  // CBGEN_TESTS_SUPPORT_KOHONEN_REFERENCE_H_

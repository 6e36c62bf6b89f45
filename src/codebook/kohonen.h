// The codebook trainer as cbgen runs it: a screen rectangle scanned in
// 2 x 2 windows, row by row, into a growing competitive layer of at most
// 2400 neurons.
#ifndef CBGEN_CODEBOOK_KOHONEN_H_
#define CBGEN_CODEBOOK_KOHONEN_H_

#include <functional>
#include <vector>

#include "codebook/neuron.h"
#include "codebook/search.h"
#include "codebook/trainer.h"
#include "platform/pixel_view.h"
#include "platform/screen_rect.h"

// cbgen's table of neurons: reaching this many ends the run (the table's
// default, platform/limits.h).
inline constexpr int kMaxNeurons = kDefaultTable;

enum class TrainingEnd {
  kComplete,      // the scan covered the rectangle
  kOutOfNeurons,  // the table filled up
};

struct TrainingResult {
  TrainingEnd end = TrainingEnd::kComplete;
  std::vector<Neuron> W;  // neurons in order of creation
};

// One training pass over the rectangle, reading `view` as the screen (its
// pixels at the top left, 0 everywhere else): windows at xpos + 2k and
// ypos + 2m, k = 0 .. colunas / 2 and m = 0 .. linhas / 2, each reading
// its four pixels, the last ones a column or two and a row or two past the
// rectangle. The observer (may be null) is told of each window that grew
// a neuron on the view, of each row done, and of moments to attend to the
// display; cbgen's marks the screen. No I/O, no exit: the caller decides
// what an outcome means. `limit` is the table's size. When given,
// `rows_final(y)` is called before the view's rows up to y are read (a
// painting still going on finishes them there).
TrainingResult TrainKohonen(const PixelView& view, ScreenRect rect, float R0, float alfa,
                            TrainingObserver* observer = nullptr, int limit = kMaxNeurons,
                            SearchFunction search = ChosenSearch(),
                            const std::function<void(long long y)>& rows_final = {});

#endif  // CBGEN_CODEBOOK_KOHONEN_H_

// The trainer as the program runs it: on the screen, with its exits.
#ifndef CBGEN_CBGEN_GERADOR_KOHONEN_H_
#define CBGEN_CBGEN_GERADOR_KOHONEN_H_

#include <cstdint>

#include "cbgen/screen_marks.h"
#include "platform/screen_rect.h"
#include "screen/paint.h"

// Trains on the rectangle of the screen (TrainKohonen, dim 4, cbgen's
// table of 2400), marking the screen through `marks`, then writes teste.cod
// in the current folder (WriteCodebook). When the table fills up the run
// ends with RunFailure::kOutOfNeurons, no file touched; when the file
// cannot be written, with RunFailure::kCodebookWrite (run_failure.h). dim
// must be 4: any other ends the run as a damaged picture would.
// With `painter`, the picture is still being painted: its rows are taken
// as they become final, and the painting is finished before any outcome.
void GeradorKohonen(ScreenRect rect, std::uint8_t dim, float R0, float alfa, ScreenMarks& marks,
                    RowPainter* painter = nullptr);

#endif  // CBGEN_CBGEN_GERADOR_KOHONEN_H_

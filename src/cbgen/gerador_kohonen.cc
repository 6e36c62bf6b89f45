#include "cbgen/gerador_kohonen.h"

#include "codebook/codebook_file.h"
#include "codebook/kohonen.h"
#include "platform/graphics.h"
#include "platform/run_failure.h"

void GeradorKohonen(ScreenRect rect, std::uint8_t dim, float R0, float alfa, ScreenMarks& marks,
                    RowPainter* painter) {
  // Windows of 2 x 2 pixels, vectors of 5 components: nothing else is built.
  if (dim != 4) EndRun(RunFailure::kImageFile);
  std::function<void(long long)> rows_final;
  if (painter != nullptr) rows_final = [painter](long long y) { painter->Through(y); };
  const TrainingResult r = TrainKohonen(GraphPixelView(), rect, R0, alfa, &marks, kMaxNeurons,
                                        ChosenSearch(), rows_final);
  // The screen whole, whatever the outcome: as if painted first.
  if (painter != nullptr) painter->Finish();
  if (r.end == TrainingEnd::kOutOfNeurons) EndRun(RunFailure::kOutOfNeurons);
  // From here on a close of the window cannot end the run half-written.
  const CommitSection commit;
  if (!WriteCodebook("teste.cod", r.W).ok()) EndRun(RunFailure::kCodebookWrite);
}

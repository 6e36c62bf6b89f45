#include "cbgen/decodifica.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "cbgen/gerador_kohonen.h"
#include "cbgen/screen_marks.h"
#include "picture/gif_file.h"
#include "platform/run_failure.h"
#include "screen/paint.h"
#include "screen/title.h"

namespace {

// At a terminal, one line on standard error says what the run trained on
// and wrote; standard output stays the program's own.
void TellWhatWasTrained(const char* nome, const Painting& p, int neurons) {
  if (!isatty(STDERR_FILENO)) return;
  const char* slash = std::strrchr(nome, '/');
  const char* name = slash != nullptr ? slash + 1 : nome;
  const char* how = p.layout == Layout::kFits ? "grey levels"
                    : p.layout == Layout::kScaled
                        ? "shrunk to the screen, so trained in colour indices; cbtool train "
                          "trains grey levels at full size"
                        : "interlaced, so trained in colour indices; cbtool train trains grey "
                          "levels at full size";
  std::fprintf(stderr, "%d neurons written to teste.cod (%s, %d x %d, %s)\n", neurons, name,
               p.rect.colunas, p.rect.linhas, how);
}

}  // namespace

void Decodifica(const char* nome, float R0, float alfa) {
  TitleSetPicture(nome);
  TitleShowStage("opening");
  GifFile file(nome);
  GifFileType* MyGif = file.get();
  if (MyGif == nullptr) EndRun(RunFailure::kFileNotFound, nome);
  // A failure ends the run from inside: the file is closed there, last.
  const OpenFile gif{CloseGifFile, MyGif};
  // Running out of memory for the picture or the trainer's table is a
  // picture this run cannot take: the image error.
  TitleShowStage("painting");
  // The rows are decoded on a thread ahead of the painting, and trained on
  // as soon as they are final; a run that ends from inside stops that
  // thread first.
  Painting p;
  bool painted = false;
  RowPainter painter;
  const RunCleanup stop_decoding{[](void* painting) { static_cast<RowPainter*>(painting)->Stop(); },
                                 &painter};
  try {
    painted = painter.Begin(MyGif, &p, /*ahead=*/true).ok();
  } catch (const std::bad_alloc&) {
  }
  if (!painted) EndRun(RunFailure::kImageFile, {}, gif);
  ScreenMarks marks(/*title=*/true);
  try {
    GeradorKohonen(p.rect, 4, R0, alfa, marks, &painter);
  } catch (const std::bad_alloc&) {
    EndRun(RunFailure::kImageFile, {}, gif);
  }
  TitleShowWritten(marks.neurons());
  TellWhatWasTrained(nome, p, marks.neurons());
}

#include "display/decodifica.h"

#include <gif_lib.h>

#include "codebook/kohonen.h"
#include "display/paint.h"
#include "platform/run_failure.h"

namespace {

void CloseGif(void* file) {
  int error = 0;
  DGifCloseFile(static_cast<GifFileType*>(file), &error);
}

}  // namespace

void Decodifica(const char* nome, float R0, float alfa) {
  int error = 0;
  GifFileType* MyGif = DGifOpenFileName(nome, &error);
  if (MyGif == nullptr) EndRun(RunFailure::kFileNotFound, nome);
  Painting p;
  if (!PaintFirstImage(MyGif, &p)) EndRun(RunFailure::kImageFile, {}, {CloseGif, MyGif});
  GeradorKohonen(p.rect, 4, R0, alfa);
  CloseGif(MyGif);
}

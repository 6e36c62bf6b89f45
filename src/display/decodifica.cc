#include "display/decodifica.h"

#include <gif_lib.h>

#include <new>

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
  const OpenFile gif{CloseGif, MyGif};
  // Running out of memory for the picture or the trainer's table is a
  // picture this run cannot take: the image error.
  Painting p;
  bool painted = false;
  try {
    painted = PaintFirstImage(MyGif, &p);
  } catch (const std::bad_alloc&) {
  }
  if (!painted) EndRun(RunFailure::kImageFile, {}, gif);
  try {
    GeradorKohonen(p.rect, 4, R0, alfa);
  } catch (const std::bad_alloc&) {
    EndRun(RunFailure::kImageFile, {}, gif);
  }
  CloseGif(MyGif);
}

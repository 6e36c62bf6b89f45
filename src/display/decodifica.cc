#include "display/decodifica.h"

#include <gif_lib.h>

#include <cstdio>
#include <cstdlib>

#include "codebook/kohonen.h"
#include "display/paint.h"
#include "platform/graphics.h"

void Decodifica(const char* nome, float R0, float alfa) {
  int error = 0;
  GifFileType* MyGif = DGifOpenFileName(nome, &error);
  if (MyGif == nullptr) {
    closegraph();
    std::printf("Nao encontro o arquivo -> %s ! \n", nome);
    std::fflush(stdout);
    std::exit(255);
  }
  Painting p;
  if (!PaintFirstImage(MyGif, &p)) {
    closegraph();
    std::printf("Erro no arquivo de imagem ! \n");
    std::fflush(stdout);
    DGifCloseFile(MyGif, &error);
    std::exit(255);
  }
  GeradorKohonen(p.xpos, p.ypos, p.linhas, p.colunas, 4, R0, alfa);
  DGifCloseFile(MyGif, &error);
}

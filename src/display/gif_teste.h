// Test support for the image pipeline: pictures written and read back with
// giflib, real encoders run as tools, and the screen a picture should leave,
// built from the whole decoded picture on its own terms.
#ifndef CBGEN_DISPLAY_GIF_TESTE_H_
#define CBGEN_DISPLAY_GIF_TESTE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "screen/grey.h"

struct ImagemTeste {
  int largura = 0;
  int altura = 0;
  bool entrelacada = false;          // the descriptor's interlace flag
  std::vector<CorMapa> mapa_global;  // empty: no global colour map
  std::vector<CorMapa> mapa_local;   // empty: none
  // altura rows of largura colour indices. For CodificaGif: in the order
  // the file stores them; from LeGifInteiro: top to bottom.
  std::vector<std::uint8_t> pixels;
  std::string comentario;  // non-empty: a comment extension before the image
};

// The bytes of a GIF file holding the picture (maps padded with black to a
// power of two, at least 2 entries), rows written as given, then the trailer.
std::string CodificaGif(const ImagemTeste& img);

// Rows given top to bottom, reordered into the order an interlaced file
// stores them (rows 0, 8, 16, ..., then 4, 12, ..., then 2, 6, ..., then
// 1, 3, ...), with the interlace flag set.
ImagemTeste Entrelaca(ImagemTeste img);

// Reads the whole first image of a GIF file with giflib's own whole-file
// reader, rows top to bottom and the maps as stored. False on any failure.
bool LeGifInteiro(const std::string& path, ImagemTeste* out);

// What the screen should show and what the trainer should be handed.
struct TelaEsperada {
  int xpos = 0, ypos = 0, linhas = 0, colunas = 0;
  bool cinza = false;                // turned grey (the fits layout)
  std::vector<std::uint8_t> pixels;  // (maxx + 1) * (maxy + 1) indices, row by row
  std::vector<std::uint8_t> dac;     // 256 * 3 register values
};

// The screen of maxx + 1 by maxy + 1 pixels, starting all 0, with
// registers `dac_inicial` (256 * 3 bytes), after the picture (rows top to
// bottom) was shown: placed centred, shrunk or cut by its own rules.
TelaEsperada PintaReferencia(const ImagemTeste& img, int maxx, int maxy,
                             const std::vector<std::uint8_t>& dac_inicial);

// True when `tool` can be run from the PATH.
bool TemFerramenta(const std::string& tool);

#endif  // CBGEN_DISPLAY_GIF_TESTE_H_

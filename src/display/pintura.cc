/*
 * Shows the first image of an open GIF on the graphics screen and fills a Pintura with its place,
 * size and layout. Control runs from the image descriptor to the colour map, the palette and one
 * of three layouts; each layout sets the position, then decodes and draws a row at a time through
 * one reused row image. Only the layout that fits goes on to TransformBW, which is given the
 * position just worked out. The caller's Pintura is written only on success, though the palette
 * and screen may already have changed on failure.
 */
#include "display/pintura.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "platform/graphics.h"
#include "screen/grey.h"
#include "screen/palette.h"

namespace {

// Reads records until the first image descriptor and reads it.
bool LeDescritor(GifFileType* MyGif) {
  for (;;) {
    GifRecordType Tipo;
    if (DGifGetRecordType(MyGif, &Tipo) == GIF_ERROR) return false;
    if (Tipo == IMAGE_DESC_RECORD_TYPE) return DGifGetImageDesc(MyGif) != GIF_ERROR;
    if (Tipo != EXTENSION_RECORD_TYPE) return false;  // the trailer: no image
    int codigo;
    GifByteType* bloco;
    if (DGifGetExtension(MyGif, &codigo, &bloco) == GIF_ERROR) return false;
    // Blocks are read until giflib gives null, which ends the extension; stopping sooner would
    // leave the reader inside it.
    while (bloco != nullptr) {
      if (DGifGetExtensionNext(MyGif, &bloco) == GIF_ERROR) return false;
    }
  }
}

// A one-row image of w pixels; empty when it cannot be allocated.
std::vector<std::uint8_t> RowImage(int w) {
  const unsigned size = imagesize(0, 0, w - 1, 0);
  // 4 bytes of header come before the pixels, and the callers write from data() + 4, so a buffer
  // under 4 + w bytes would be overrun.
  if (size < 4u + static_cast<unsigned>(w)) return {};
  std::vector<std::uint8_t> Linha;
  try {
    Linha.resize(size);
  } catch (const std::bad_alloc&) {
    return {};
  }
  getimage(0, 0, w - 1, 0, Linha.data());
  return Linha;
}

bool RowBuffer(std::vector<std::uint8_t>* LinhaR, int colunas) {
  try {
    LinhaR->resize(colunas);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Decodes the next row into buf[0 .. colunas - 1], zeroed first; the
// result is not examined.
void DecodeRow(GifFileType* MyGif, std::uint8_t* buf, int colunas) {
  // What giflib fails to deliver shows as index 0, not as the pixels of the row before.
  std::memset(buf, 0, colunas);
  DGifGetLine(MyGif, buf, colunas);
}

bool PintaCabe(GifFileType* MyGif, Pintura* p) {
  p->xpos = (getmaxx() - p->colunas) / 2;
  p->ypos = (getmaxy() - p->linhas) / 2;
  std::vector<std::uint8_t> Linha = RowImage(p->colunas);
  if (Linha.empty()) return false;
  for (int j = 0; j < p->linhas; ++j) {
    DecodeRow(MyGif, Linha.data() + 4, p->colunas);
    putimage(p->xpos, p->ypos + j, Linha.data(), 0);
  }
  return true;
}

bool PintaEntrelacado(GifFileType* MyGif, Pintura* p) {
  const int linhas = p->linhas, colunas = p->colunas;
  int horiz;
  if (getmaxx() + 1 >= colunas) {
    horiz = colunas;
    p->xpos = (getmaxx() - colunas) / 2;
  } else {
    horiz = getmaxx() + 1;
    p->xpos = 0;
  }
  p->ypos = getmaxy() + 1 >= linhas ? (getmaxy() - linhas) / 2 : 0;

  std::vector<std::uint8_t> Linha = RowImage(horiz);
  std::vector<std::uint8_t> LinhaR;
  if (Linha.empty() || !RowBuffer(&LinhaR, colunas)) return false;

  // Rows whose index is a multiple of 8, of 4 and of 2.
  const int r1 = (linhas + 7) / 8, r2 = (linhas + 3) / 4, r3 = (linhas + 1) / 2;
  // An 800-column picture on a 640-column screen skips (800 - 640) / 2 = 80 columns at each side.
  const int primeira = (colunas - horiz) / 2;
  for (int i = 0; i < linhas; ++i) {
    DecodeRow(MyGif, LinhaR.data(), colunas);
    int y;
    // A 20-row picture has r1 3, r2 5 and r3 10: row 4 of the file is picture row 8 * (4 - 3) + 4
    // = 12, row 6 is 4 * (6 - 5) + 2 = 6 and row 11 is 2 * (11 - 10) + 1 = 3.
    if (i < r1) {
      y = p->ypos + 8 * i;
    } else if (i < r2) {
      y = p->ypos + 8 * (i - r1) + 4;
    } else if (i < r3) {
      y = p->ypos + 4 * (i - r2) + 2;
    } else {
      y = p->ypos + 2 * (i - r3) + 1;
    }
    if (0 < y && y < getmaxy()) {
      std::memcpy(Linha.data() + 4, LinhaR.data() + primeira, horiz);
      putimage(p->xpos, y, Linha.data(), 0);
    }
  }
  return true;
}

bool PintaEscalado(GifFileType* MyGif, Pintura* p) {
  const int linhas = p->linhas, colunas = p->colunas;
  const float fcx = static_cast<float>(getmaxx()) / static_cast<float>(colunas);
  const float fcy = static_cast<float>(getmaxy()) / static_cast<float>(linhas);
  // On a 320 by 200 screen a 1276 by 398 picture has ratios 0.25 and 0.5 and takes 0.25 for both,
  // so four columns share each pixel.
  const float fc = fcx > fcy ? fcy : fcx;
  const double f = fc;
  p->xpos = static_cast<int>((getmaxx() - colunas * f) / 2.0);
  p->ypos = static_cast<int>((getmaxy() - linhas * f) / 2.0);
  const int W = static_cast<int>((colunas - 1) * f);

  std::vector<std::uint8_t> Linha = RowImage(W + 1);
  std::vector<std::uint8_t> LinhaR;
  if (Linha.empty() || !RowBuffer(&LinhaR, colunas)) return false;

  // Column i lands on pixel trunc(i * fc), the last column of several on
  // one pixel winning: keep, for each pixel, the last column that lands
  // there. As fc < 1 every pixel 0..W gets one.
  std::vector<int> coluna;
  try {
    coluna.assign(W + 1, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (int i = 0; i < colunas; ++i) coluna[static_cast<int>(i * f)] = i;

  std::uint8_t* pixels = Linha.data() + 4;
  for (int j = 0; j < linhas; ++j) {
    DecodeRow(MyGif, LinhaR.data(), colunas);
    for (int k = 0; k <= W; ++k) pixels[k] = LinhaR[coluna[k]];
    // Rows that truncate to one screen line are drawn over each other, and the last stays.
    putimage(p->xpos, static_cast<int>(p->ypos + j * f), Linha.data(), 0);
  }
  return true;
}

}  // namespace

bool PintaPrimeiraImagem(GifFileType* MyGif, Pintura* pintura) {
  if (!LeDescritor(MyGif)) return false;

  // Without a global map the image's own map stands in for it.
  const ColorMapObject* mapa =
      MyGif->SColorMap != nullptr ? MyGif->SColorMap : MyGif->Image.ColorMap;
  if (mapa == nullptr || mapa->Colors == nullptr) return false;
  // The smallest of three limits, so neither the map nor the 256-entry palette is run past: a
  // 16-colour map gives n = 16.
  const int n = std::min({1 << mapa->BitsPerPixel, mapa->ColorCount, 256});

  std::vector<CorMapa> cores(n);
  DacPalette256 Palette{};
  for (int i = 0; i < n; ++i) {
    const GifColorType& c = mapa->Colors[i];
    cores[i] = {c.Red, c.Green, c.Blue};
    Palette.cor[i][0] = static_cast<std::uint8_t>(Convert(c.Red));
    Palette.cor[i][1] = static_cast<std::uint8_t>(Convert(c.Green));
    Palette.cor[i][2] = static_cast<std::uint8_t>(Convert(c.Blue));
  }

  Pintura p;
  p.linhas = MyGif->Image.Height;
  p.colunas = MyGif->Image.Width;
  if (p.linhas <= 0 || p.colunas <= 0) return false;
  setvgapalette(&Palette, n);

  const bool entrelacado = MyGif->Image.Interlace;
  // Interlace outranks size: an interlaced picture is cut, not shrunk, even when it is too large.
  if (!entrelacado && getmaxx() + 1 >= p.colunas && getmaxy() + 1 >= p.linhas) {
    p.layout = Layout::kCabe;
  } else if (!entrelacado) {
    p.layout = Layout::kEscalado;
  } else {
    p.layout = Layout::kEntrelacado;
  }

  bool ok = false;
  switch (p.layout) {
    case Layout::kCabe:
      ok = PintaCabe(MyGif, &p);
      break;
    case Layout::kEscalado:
      ok = PintaEscalado(MyGif, &p);
      break;
    case Layout::kEntrelacado:
      ok = PintaEntrelacado(MyGif, &p);
      break;
  }
  if (!ok) return false;

  // cores holds the full 8-bit colours, not the converted palette values.
  if (p.layout == Layout::kCabe) TransformBW(cores, p.xpos, p.ypos, p.linhas, p.colunas);
  *pintura = p;
  return true;
}

/*
 * Paints the first image of an open GIF onto the graphics screen and reports where it landed.
 * PaintFirstImage reads up to the image descriptor, loads the palette, then picks one of three
 * layouts, each of which pulls rows from giflib one at a time and puts them down as one-row
 * images. giflib delivers rows strictly in file order, so a layout decodes even the rows it does
 * not show. Graphics must be up before the call, as the layouts depend on the screen size.
 */
#include "display/paint.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "platform/graphics.h"
#include "screen/grey.h"
#include "screen/palette.h"
#include "screen/title.h"

namespace {

// Reads records until the first image descriptor and reads it.
bool ReadImageDescriptor(GifFileType* MyGif) {
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(MyGif, &record) == GIF_ERROR) return false;
    if (record == IMAGE_DESC_RECORD_TYPE) return DGifGetImageDesc(MyGif) != GIF_ERROR;
    if (record != EXTENSION_RECORD_TYPE) return false;  // the trailer: no image
    int code;
    GifByteType* block;
    if (DGifGetExtension(MyGif, &code, &block) == GIF_ERROR) return false;
    // An extension is a chain of data blocks ended by a null one; it has to be read to its end
    // before the next record can be found.
    while (block != nullptr) {
      if (DGifGetExtensionNext(MyGif, &block) == GIF_ERROR) return false;
    }
  }
}

// A one-row image of w pixels; empty when it cannot be allocated.
std::vector<std::uint8_t> RowImage(int w) {
  // The row is laid out as getimage does it: 4 header bytes, then the pixels, so 320 pixels need
  // at least 324 bytes. A smaller size from imagesize counts as failure.
  const unsigned size = imagesize(0, 0, w - 1, 0);
  if (size < 4u + static_cast<unsigned>(w)) return {};
  std::vector<std::uint8_t> Linha;
  try {
    Linha.resize(size);
  } catch (const std::bad_alloc&) {
    return {};
  }
  // Fills in the header that putimage reads later; the screen pixels it also copies are
  // overwritten by each decoded row.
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
  std::memset(buf, 0, colunas);
  DGifGetLine(MyGif, buf, colunas);
}

bool PaintFits(GifFileType* MyGif, Painting* p) {
  // For a picture as wide as a 640-pixel screen this is (639 - 640) / 2, which truncates to 0, so
  // it is not placed at -1.
  p->rect.xpos = (getmaxx() - p->rect.colunas) / 2;
  p->rect.ypos = (getmaxy() - p->rect.linhas) / 2;
  std::vector<std::uint8_t> Linha = RowImage(p->rect.colunas);
  if (Linha.empty()) return false;
  for (int j = 0; j < p->rect.linhas; ++j) {
    DecodeRow(MyGif, Linha.data() + 4, p->rect.colunas);
    putimage(p->rect.xpos, p->rect.ypos + j, Linha.data(), 0);
  }
  return true;
}

// Puts each row at its final place as it arrives, without holding the whole picture in memory.
bool PaintInterlaced(GifFileType* MyGif, Painting* p) {
  const int linhas = p->rect.linhas, colunas = p->rect.colunas;
  int horiz;
  if (getmaxx() + 1 >= colunas) {
    horiz = colunas;
    p->rect.xpos = (getmaxx() - colunas) / 2;
  } else {
    horiz = getmaxx() + 1;
    p->rect.xpos = 0;
  }
  p->rect.ypos = getmaxy() + 1 >= linhas ? (getmaxy() - linhas) / 2 : 0;

  std::vector<std::uint8_t> Linha = RowImage(horiz);
  std::vector<std::uint8_t> LinhaR;
  if (Linha.empty() || !RowBuffer(&LinhaR, colunas)) return false;

  // Rows whose index is a multiple of 8, of 4 and of 2.
  const int r1 = (linhas + 7) / 8, r2 = (linhas + 3) / 4, r3 = (linhas + 1) / 2;
  const int first_column = (colunas - horiz) / 2;
  // With 10 rows r1, r2 and r3 are 2, 3 and 5: decoded rows 0 to 9 go to picture rows 0, 8, 4, 2,
  // 6, 1, 3, 5, 7, 9.
  for (int i = 0; i < linhas; ++i) {
    DecodeRow(MyGif, LinhaR.data(), colunas);
    int y;
    if (i < r1) {
      y = p->rect.ypos + 8 * i;
    } else if (i < r2) {
      y = p->rect.ypos + 8 * (i - r1) + 4;
    } else if (i < r3) {
      y = p->rect.ypos + 4 * (i - r2) + 2;
    } else {
      y = p->rect.ypos + 2 * (i - r3) + 1;
    }
    // Leaves the screen's first and last rows untouched, and drops rows below a screen too short
    // for the picture.
    if (0 < y && y < getmaxy()) {
      std::memcpy(Linha.data() + 4, LinhaR.data() + first_column, horiz);
      putimage(p->rect.xpos, y, Linha.data(), 0);
    }
  }
  return true;
}

bool PaintScaled(GifFileType* MyGif, Painting* p) {
  const int linhas = p->rect.linhas, colunas = p->rect.colunas;
  // On a 640 by 480 screen a 1278 by 479 picture gives 639 / 1278 = 0.5 and 479 / 479 = 1; the
  // smaller, 0.5, is used both ways. Then xpos is 0, ypos 119 and last 638, and columns 0 and 1
  // share pixel 0, where column 1 stays.
  const float fcx = static_cast<float>(getmaxx()) / static_cast<float>(colunas);
  const float fcy = static_cast<float>(getmaxy()) / static_cast<float>(linhas);
  const float fc = fcx > fcy ? fcy : fcx;
  const double f = fc;
  p->rect.xpos = static_cast<int>((getmaxx() - colunas * f) / 2.0);
  p->rect.ypos = static_cast<int>((getmaxy() - linhas * f) / 2.0);
  // The shrunk row's last pixel.
  const int last = static_cast<int>((colunas - 1) * f);

  std::vector<std::uint8_t> Linha = RowImage(last + 1);
  std::vector<std::uint8_t> LinhaR;
  if (Linha.empty() || !RowBuffer(&LinhaR, colunas)) return false;

  // Column i lands on pixel trunc(i * fc), the last column of several on
  // one pixel winning: keep, for each pixel, the last column that lands
  // there. As fc < 1 every pixel 0..last gets one.
  std::vector<int> column_of;
  try {
    column_of.assign(last + 1, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (int i = 0; i < colunas; ++i) column_of[static_cast<int>(i * f)] = i;

  std::uint8_t* pixels = Linha.data() + 4;
  for (int j = 0; j < linhas; ++j) {
    DecodeRow(MyGif, LinhaR.data(), colunas);
    for (int k = 0; k <= last; ++k) pixels[k] = LinhaR[column_of[k]];
    putimage(p->rect.xpos, static_cast<int>(p->rect.ypos + j * f), Linha.data(), 0);
  }
  return true;
}

}  // namespace

bool PaintFirstImage(GifFileType* MyGif, Painting* painting) {
  if (!ReadImageDescriptor(MyGif)) return false;

  // Without a global map the image's own map stands in for it.
  const ColorMapObject* color_map =
      MyGif->SColorMap != nullptr ? MyGif->SColorMap : MyGif->Image.ColorMap;
  if (color_map == nullptr || color_map->Colors == nullptr) return false;
  // Stays within the colours the map really holds and the 256 palette entries.
  const int n = std::min({1 << color_map->BitsPerPixel, color_map->ColorCount, 256});

  std::vector<MapColor> colors_in_map(n);
  DacPalette256 Palette{};
  for (int i = 0; i < n; ++i) {
    const GifColorType& c = color_map->Colors[i];
    colors_in_map[i] = {c.Red, c.Green, c.Blue};
    Palette.entry[i][0] = static_cast<std::uint8_t>(Convert(c.Red));
    Palette.entry[i][1] = static_cast<std::uint8_t>(Convert(c.Green));
    Palette.entry[i][2] = static_cast<std::uint8_t>(Convert(c.Blue));
  }

  Painting p;
  p.rect.linhas = MyGif->Image.Height;
  p.rect.colunas = MyGif->Image.Width;
  if (p.rect.linhas <= 0 || p.rect.colunas <= 0) return false;
  // Done only after the size check, so an image of no size leaves the palette alone; a later
  // failure does not undo it.
  setvgapalette(&Palette, n);

  const bool interlaced = MyGif->Image.Interlace;
  if (!interlaced && getmaxx() + 1 >= p.rect.colunas && getmaxy() + 1 >= p.rect.linhas) {
    p.layout = Layout::kFits;
  } else if (!interlaced) {
    p.layout = Layout::kScaled;
  } else {
    p.layout = Layout::kInterlaced;
  }

  bool ok = false;
  switch (p.layout) {
    case Layout::kFits:
      ok = PaintFits(MyGif, &p);
      break;
    case Layout::kScaled:
      ok = PaintScaled(MyGif, &p);
      break;
    case Layout::kInterlaced:
      ok = PaintInterlaced(MyGif, &p);
      break;
  }
  if (!ok) return false;

  if (p.layout == Layout::kFits) {
    TitleShowStage("turning grey");
    TransformBW(colors_in_map, p.rect);
  }
  *painting = p;
  return true;
}

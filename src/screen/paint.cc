#include "screen/paint.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "picture/gif_file.h"
#include "platform/graphics.h"
#include "screen/grey.h"
#include "screen/palette.h"
#include "screen/row_decoder.h"
#include "screen/title.h"

namespace {

// A one-row image of w pixels; empty when it cannot be allocated.
std::vector<std::uint8_t> RowImage(int w) {
  const unsigned size = imagesize(0, 0, w - 1, 0);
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

// Where the rows come from: decoded here, or by a RowDecoder ahead.
class RowSource {
 public:
  RowSource(GifFileType* MyGif, int colunas) : gif_(MyGif), colunas_(colunas) {}
  bool Start(int linhas, bool ahead) {
    try {
      if (ahead) decoder_ = std::make_unique<RowDecoder>(gif_, colunas_, linhas);
      if (!ahead) row_.resize(static_cast<std::size_t>(colunas_));
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  const std::uint8_t* Next() {
    if (decoder_) return decoder_->Next();
    DecodeGifRow(gif_, row_.data(), colunas_);
    return row_.data();
  }
  void Stop() {
    if (decoder_) decoder_->Stop();
  }

 private:
  GifFileType* gif_;
  int colunas_;
  std::unique_ptr<RowDecoder> decoder_;
  std::vector<std::uint8_t> row_;
};

// The failure of a buffer that could not be had.
Status NoRowMemory() { return Status::NoMemory("no memory for a row"); }

Status PaintInterlaced(RowSource& rows, Painting* p) {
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
  if (Linha.empty()) return NoRowMemory();

  const int first_column = (colunas - horiz) / 2;
  for (int i = 0; i < linhas; ++i) {
    const std::uint8_t* LinhaR = rows.Next();
    const int y = p->rect.ypos + InterlacedRow(i, linhas);
    if (0 < y && y < getmaxy()) {
      std::memcpy(Linha.data() + 4, LinhaR + first_column, horiz);
      putimage(p->rect.xpos, y, Linha.data(), 0);
    }
  }
  return {};
}

}  // namespace

struct RowPainter::State {
  GifFileType* gif = nullptr;
  Painting p;
  std::unique_ptr<RowSource> rows;
  std::vector<MapColor> colors_in_map;
  std::vector<std::uint8_t> Linha;  // the row image painted
  // The scaled layout: the shrink factor, the shrunk row's last pixel,
  // and for each pixel the last column landing on it.
  double f = 1;
  int last = 0;
  std::vector<int> column_of;
  int next_row = 0;           // the next of the image's rows to paint
  long long final_below = 0;  // screen rows above this are final
  bool grey_loaded = false;
  std::array<std::uint8_t, 256> NovaCor{};  // the grey table (fits)
  bool finished = false;

  // The fits layout's grey conversion, a row at a time: TransformBW's
  // registers first, then its table over the row from xpos to xpos +
  // colunas.
  void TurnGrey(int y) {
    if (!grey_loaded) {
      grey_loaded = true;
      TitleShowStage("turning grey");
      LoadGreyRamp();
      NovaCor = GreyTable(colors_in_map);
    }
    GraphMapRect(p.rect.xpos, y, p.rect.xpos + p.rect.colunas, y, NovaCor.data());
  }

  void PaintRow() {
    const int j = next_row++;
    const std::uint8_t* LinhaR = rows->Next();
    if (p.layout == Layout::kFits) {
      std::memcpy(Linha.data() + 4, LinhaR, static_cast<std::size_t>(p.rect.colunas));
      putimage(p.rect.xpos, p.rect.ypos + j, Linha.data(), 0);
      TurnGrey(p.rect.ypos + j);
      final_below = p.rect.ypos + j + 1LL;
    } else {
      std::uint8_t* pixels = Linha.data() + 4;
      for (int k = 0; k <= last; ++k) pixels[k] = LinhaR[column_of[static_cast<std::size_t>(k)]];
      putimage(p.rect.xpos, static_cast<int>(p.rect.ypos + j * f), Linha.data(), 0);
      // Row j + 1 lands on this row or the next: the ones above it are final.
      final_below = static_cast<int>(p.rect.ypos + (j + 1) * f);
    }
  }

  void Through(long long y) {
    if (finished) return;
    while (final_below <= y && next_row < p.rect.linhas) PaintRow();
    if (next_row < p.rect.linhas) return;
    // Every row painted: the fits layout converts one row past the
    // picture too, as TransformBW does.
    if (p.layout == Layout::kFits) TurnGrey(p.rect.ypos + p.rect.linhas);
    rows->Stop();
    finished = true;
    final_below = kEverything;
  }
};

RowPainter::RowPainter() : s_(std::make_unique<State>()) {}
RowPainter::~RowPainter() { Stop(); }

void RowPainter::Stop() {
  if (s_->rows) s_->rows->Stop();
}

void RowPainter::Through(long long y) { s_->Through(y); }

Status RowPainter::Begin(GifFileType* MyGif, Painting* painting, bool ahead) {
  State& s = *s_;
  s.gif = MyGif;
  if (Status read = ReadFirstImageDescriptor(MyGif); !read.ok()) return read;

  const GifImage image = FirstImageOf(MyGif);
  if (image.colours.empty()) return Status::Damaged("GIF file without a colour map");
  const int n = static_cast<int>(image.colours.size());

  s.colors_in_map = image.colours;
  DacPalette256 Palette{};
  for (int i = 0; i < n; ++i) {
    const MapColor& c = image.colours[static_cast<std::size_t>(i)];
    Palette.entry[i][0] = static_cast<std::uint8_t>(Convert(c.Red));
    Palette.entry[i][1] = static_cast<std::uint8_t>(Convert(c.Green));
    Palette.entry[i][2] = static_cast<std::uint8_t>(Convert(c.Blue));
  }

  Painting& p = s.p;
  p.rect.linhas = image.height;
  p.rect.colunas = image.width;
  if (p.rect.linhas <= 0 || p.rect.colunas <= 0) return Status::Damaged("GIF image of no size");
  setvgapalette(&Palette, n);

  const bool interlaced = image.interlaced;
  if (!interlaced && getmaxx() + 1 >= p.rect.colunas && getmaxy() + 1 >= p.rect.linhas) {
    p.layout = Layout::kFits;
  } else if (!interlaced) {
    p.layout = Layout::kScaled;
  } else {
    p.layout = Layout::kInterlaced;
  }
  const int linhas = p.rect.linhas, colunas = p.rect.colunas;
  s.rows = std::make_unique<RowSource>(MyGif, colunas);
  if (!s.rows->Start(linhas, ahead && p.layout != Layout::kInterlaced)) return NoRowMemory();
  switch (p.layout) {
    case Layout::kFits:
      p.rect.xpos = (getmaxx() - colunas) / 2;
      p.rect.ypos = (getmaxy() - linhas) / 2;
      s.Linha = RowImage(colunas);
      if (s.Linha.empty()) return NoRowMemory();
      break;
    case Layout::kScaled: {
      const float fcx = static_cast<float>(getmaxx()) / static_cast<float>(colunas);
      const float fcy = static_cast<float>(getmaxy()) / static_cast<float>(linhas);
      const float fc = fcx > fcy ? fcy : fcx;
      s.f = fc;
      p.rect.xpos = static_cast<int>((getmaxx() - colunas * s.f) / 2.0);
      p.rect.ypos = static_cast<int>((getmaxy() - linhas * s.f) / 2.0);
      // The shrunk row's last pixel.
      s.last = static_cast<int>((colunas - 1) * s.f);
      s.Linha = RowImage(s.last + 1);
      if (s.Linha.empty()) return NoRowMemory();
      // Column i lands on pixel trunc(i * fc), the last column of several
      // on one pixel winning: keep, for each pixel, the last column that
      // lands there. As fc < 1 every pixel 0..last gets one.
      try {
        s.column_of.assign(static_cast<std::size_t>(s.last) + 1, 0);
      } catch (const std::bad_alloc&) {
        return NoRowMemory();
      }
      for (int i = 0; i < colunas; ++i) s.column_of[static_cast<std::size_t>(i * s.f)] = i;
      break;
    }
    case Layout::kInterlaced:
      if (Status painted = PaintInterlaced(*s.rows, &p); !painted.ok()) return painted;
      s.next_row = linhas;
      break;
  }
  // The rows above the picture are never painted.
  s.final_below = p.rect.ypos;
  if (p.layout == Layout::kInterlaced) s.Through(0);
  *painting = p;
  return {};
}

Status PaintFirstImage(GifFileType* MyGif, Painting* painting) {
  RowPainter painter;
  if (Status s = painter.Begin(MyGif, painting, /*ahead=*/false); !s.ok()) return s;
  painter.Finish();
  return {};
}

Status PaintGifFile(const std::string& path, Painting* painting) {
  const GifFile file(path);
  if (file.get() == nullptr) return file.open_status();
  Status painted;
  try {
    painted = PaintFirstImage(file.get(), painting);
  } catch (const std::bad_alloc&) {
    painted = NoRowMemory();
  }
  // cbgen says no more than that, whatever the reason.
  if (painted.code() == StatusCode::kNoMemory) return Status::NoMemory("damaged GIF file");
  if (!painted.ok()) return Status::Damaged("damaged GIF file");
  return {};
}

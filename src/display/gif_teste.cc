/*
 * Builds GIF bytes from a test picture, reads GIF files back, and works out on its own the screen
 * and palette registers that painting a picture should leave. A test can reorder rows with
 * Entrelaca, encode them with CodificaGif and compare the painter's screen with PintaReferencia,
 * which must be given the rows top to bottom, before that reordering. The reference works from the
 * whole pixel array and calls none of the painter's functions. An encoder failure at the checked
 * calls aborts the program, while reading reports false.
 */
#include "display/gif_teste.h"

#include <gif_lib.h>

#include <cstdlib>
#include <cstring>

namespace {

// giflib's write callback: UserData is the string CodificaGif gave to EGifOpen. Returning len
// tells giflib that all the bytes were taken.
int Escreve(GifFileType* gif, const GifByteType* data, int len) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), len);
  return len;
}

ColorMapObject* FazMapa(const std::vector<CorMapa>& cores) {
  if (cores.empty()) return nullptr;
  // giflib refuses a map whose size is not a power of two, so the size doubles from 2 until the
  // colours fit: 5 colours give 8 entries, the last three black.
  int n = 2;
  while (n < static_cast<int>(cores.size())) n *= 2;
  std::vector<GifColorType> c(n, GifColorType{0, 0, 0});
  for (size_t i = 0; i < cores.size(); ++i) c[i] = {cores[i].Red, cores[i].Green, cores[i].Blue};
  // The map object holds its own copy of the colours, so c may go; the caller frees the object.
  return GifMakeMapObject(n, c.data());
}

std::vector<CorMapa> Cores(const ColorMapObject* m) {
  std::vector<CorMapa> out;
  if (m == nullptr) return out;
  for (int i = 0; i < m->ColorCount; ++i) {
    out.push_back({m->Colors[i].Red, m->Colors[i].Green, m->Colors[i].Blue});
  }
  return out;
}

}  // namespace

std::string CodificaGif(const ImagemTeste& img) {
  std::string out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, Escreve, &err);
  if (gif == nullptr) std::abort();
  ColorMapObject* global = FazMapa(img.mapa_global);
  ColorMapObject* local = FazMapa(img.mapa_local);
  // The version goes out with the screen descriptor, so it has to be set before that call.
  EGifSetGifVersion(gif, true);
  if (EGifPutScreenDesc(gif, img.largura, img.altura, 8, 0, global) == GIF_ERROR) std::abort();
  if (!img.comentario.empty()) {
    EGifPutExtension(gif, COMMENT_EXT_FUNC_CODE, static_cast<int>(img.comentario.size()),
                     img.comentario.data());
  }
  if (EGifPutImageDesc(gif, 0, 0, img.largura, img.altura, img.entrelacada, local) == GIF_ERROR) {
    std::abort();
  }
  std::vector<GifPixelType> row(img.largura);
  for (int y = 0; y < img.altura; ++y) {
    // EGifPutLine takes a writable row and may mask its pixels, so it gets a copy and img stays as
    // given.
    std::memcpy(row.data(), img.pixels.data() + static_cast<size_t>(y) * img.largura, img.largura);
    if (EGifPutLine(gif, row.data(), img.largura) == GIF_ERROR) std::abort();
  }
  EGifCloseFile(gif, &err);
  // giflib copied both maps when the descriptors were written, so these are still ours to free;
  // null is accepted.
  GifFreeMapObject(global);
  GifFreeMapObject(local);
  return out;
}

ImagemTeste Entrelaca(ImagemTeste img) {
  std::vector<std::uint8_t> out;
  const size_t w = img.largura;
  // With 10 rows the passes give 0 8, then 4, then 2 6, then 1 3 5 7 9.
  const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = start[pass]; y < img.altura; y += step[pass]) {
      out.insert(out.end(), img.pixels.begin() + y * w, img.pixels.begin() + (y + 1) * w);
    }
  }
  img.pixels = out;
  img.entrelacada = true;
  return img;
}

bool LeGifInteiro(const std::string& path, ImagemTeste* out) {
  int err = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &err);
  if (gif == nullptr) return false;
  // The whole-file reader puts the rows of an interlaced image in place.
  bool ok = DGifSlurp(gif) == GIF_OK && gif->ImageCount >= 1;
  if (ok) {
    const SavedImage& s = gif->SavedImages[0];
    out->largura = s.ImageDesc.Width;
    out->altura = s.ImageDesc.Height;
    out->entrelacada = s.ImageDesc.Interlace;
    out->mapa_global = Cores(gif->SColorMap);
    out->mapa_local = Cores(s.ImageDesc.ColorMap);
    out->pixels.assign(s.RasterBits,
                       s.RasterBits + static_cast<size_t>(out->largura) * out->altura);
  }
  DGifCloseFile(gif, &err);
  return ok;
}

TelaEsperada PintaReferencia(const ImagemTeste& img, int maxx, int maxy,
                             const std::vector<std::uint8_t>& dac_inicial) {
  TelaEsperada t;
  const int W = maxx + 1, H = maxy + 1;
  t.pixels.assign(static_cast<size_t>(W) * H, 0);
  t.dac = dac_inicial;
  t.linhas = img.altura;
  t.colunas = img.largura;
  // The global map comes first even when the image has its own, the order PaintFirstImage uses.
  const std::vector<CorMapa>& mapa = img.mapa_global.empty() ? img.mapa_local : img.mapa_global;
  for (size_t i = 0; i < mapa.size() && i < 256; ++i) {
    // Registers hold 6 bits a channel, so 255 becomes 63; those past the map keep dac_inicial.
    t.dac[3 * i] = mapa[i].Red / 4;
    t.dac[3 * i + 1] = mapa[i].Green / 4;
    t.dac[3 * i + 2] = mapa[i].Blue / 4;
  }
  auto put = [&](long x, long y, int v) {
    if (x >= 0 && y >= 0 && x < W && y < H) t.pixels[y * W + x] = static_cast<std::uint8_t>(v);
  };
  auto at = [&](long x, long y) -> int {
    return x >= 0 && y >= 0 && x < W && y < H ? t.pixels[y * W + x] : 0;
  };
  auto src = [&](long c, long r) { return img.pixels[r * img.largura + c]; };

  if (img.entrelacada) {
    // Centred when it fits, else its top part and its middle columns;
    // the screen's first and last rows are left alone.
    const int shown = img.largura <= W ? img.largura : W;
    const int first = (img.largura - shown) / 2;
    t.xpos = img.largura <= W ? (maxx - img.largura) / 2 : 0;
    t.ypos = img.altura <= H ? (maxy - img.altura) / 2 : 0;
    for (long r = 0; r < img.altura; ++r) {
      const long y = t.ypos + r;
      if (y <= 0 || y >= maxy) continue;
      for (long c = 0; c < shown; ++c) put(t.xpos + c, y, src(first + c, r));
    }
  } else if (img.largura <= W && img.altura <= H) {
    t.xpos = (maxx - img.largura) / 2;
    t.ypos = (maxy - img.altura) / 2;
    for (long r = 0; r < img.altura; ++r)
      for (long c = 0; c < img.largura; ++c) put(t.xpos + c, t.ypos + r, src(c, r));
    // Grey: the ramp in 0..63, then every pixel of the rectangle, one row
    // and one column past the picture included, through its level.
    t.cinza = true;
    for (int k = 0; k < 64; ++k) t.dac[3 * k] = t.dac[3 * k + 1] = t.dac[3 * k + 2] = k;
    std::vector<int> nivel(256, 0);
    for (size_t i = 0; i < mapa.size() && i < 256; ++i) {
      nivel[i] = (mapa[i].Red / 4 + mapa[i].Green / 4 + mapa[i].Blue / 4) / 3;
    }
    // Each pixel is read and rewritten once, so replacing in place never translates a level a
    // second time.
    for (long y = t.ypos; y <= t.ypos + img.altura; ++y)
      for (long x = t.xpos; x <= t.xpos + img.largura; ++x) put(x, y, nivel[at(x, y)]);
  } else {
    // Every column and row through one factor, later ones over earlier.
    const float fcx = static_cast<float>(maxx) / img.largura;
    const float fcy = static_cast<float>(maxy) / img.altura;
    // The ratios are float and the products double, as in PaintScaled, so that truncation picks
    // the same pixels on both sides.
    const double fc = fcx > fcy ? fcy : fcx;
    t.xpos = static_cast<int>((maxx - img.largura * fc) / 2.0);
    t.ypos = static_cast<int>((maxy - img.altura * fc) / 2.0);
    for (long r = 0; r < img.altura; ++r) {
      const long y = static_cast<long>(t.ypos + r * fc);
      for (long c = 0; c < img.largura; ++c) put(t.xpos + static_cast<long>(c * fc), y, src(c, r));
    }
  }
  return t;
}

bool TemFerramenta(const std::string& tool) {
  // command -v only looks the name up, and the shell exits with 0 when it finds it.
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

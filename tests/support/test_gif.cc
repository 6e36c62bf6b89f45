/*
 * Encodes test pictures as GIF bytes in memory, reads GIF files back through giflib, and works out
 * pixel by pixel the screen and palette that painting a picture should leave. EncodeGif writes
 * rows in the order it is given them, so a picture meant for an interlaced file goes through
 * Interlaced first. ReadWholeGif returns rows in picture order, and PaintReference expects them
 * so, even with the interlaced flag set. Encoding errors that are checked abort the program rather
 * than reach the caller.
 */
#include "support/test_gif.h"

#include <gif_lib.h>

#include <cstdlib>
#include <cstring>

namespace {

// giflib's write callback: UserData is the string given to EGifOpen, and returning less than len
// would count as a failed write.
int AppendToString(GifFileType* gif, const GifByteType* data, int len) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), len);
  return len;
}

ColorMapObject* MakeMap(const std::vector<MapColor>& colors_in_map) {
  if (colors_in_map.empty()) return nullptr;
  // giflib accepts only maps whose size is a power of two, so 5 colours become 8, the last three
  // black.
  int n = 2;
  while (n < static_cast<int>(colors_in_map.size())) n *= 2;
  std::vector<GifColorType> c(n, GifColorType{0, 0, 0});
  for (size_t i = 0; i < colors_in_map.size(); ++i)
    c[i] = {colors_in_map[i].Red, colors_in_map[i].Green, colors_in_map[i].Blue};
  return GifMakeMapObject(n, c.data());
}

std::vector<MapColor> ColorsOf(const ColorMapObject* m) {
  // The map comes back as stored, padding included: 5 colours written through MakeMap are read as
  // 8.
  std::vector<MapColor> out;
  if (m == nullptr) return out;
  for (int i = 0; i < m->ColorCount; ++i) {
    out.push_back({m->Colors[i].Red, m->Colors[i].Green, m->Colors[i].Blue});
  }
  return out;
}

}  // namespace

std::string EncodeGif(const TestPicture& img) {
  std::string out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, AppendToString, &err);
  if (gif == nullptr) std::abort();
  ColorMapObject* global = MakeMap(img.global_map);
  ColorMapObject* local = MakeMap(img.local_map);
  // Must precede the screen descriptor, which writes the file's header with the version; comment
  // extensions belong to GIF89a.
  EGifSetGifVersion(gif, true);
  if (EGifPutScreenDesc(gif, img.width, img.height, 8, 0, global) == GIF_ERROR) std::abort();
  if (!img.comment.empty()) {
    EGifPutExtension(gif, COMMENT_EXT_FUNC_CODE, static_cast<int>(img.comment.size()),
                     img.comment.data());
  }
  if (EGifPutImageDesc(gif, 0, 0, img.width, img.height, img.interlaced, local) == GIF_ERROR) {
    std::abort();
  }
  std::vector<GifPixelType> row(img.width);
  for (int y = 0; y < img.height; ++y) {
    // EGifPutLine takes a row it may write to, so each one is copied out of the const picture.
    std::memcpy(row.data(), img.pixels.data() + static_cast<size_t>(y) * img.width, img.width);
    if (EGifPutLine(gif, row.data(), img.width) == GIF_ERROR) std::abort();
  }
  // Closing writes the end of the file into `out`, so it has to come before the return.
  EGifCloseFile(gif, &err);
  // giflib made its own copies of both maps, so these are still ours to free.
  GifFreeMapObject(global);
  GifFreeMapObject(local);
  return out;
}

TestPicture Interlaced(TestPicture img) {
  std::vector<std::uint8_t> out;
  const size_t w = img.width;
  // The four passes of GIF interlacing. Ten rows come out as 0, 8, then 4, then 2, 6, then 1, 3,
  // 5, 7, 9.
  const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = start[pass]; y < img.height; y += step[pass]) {
      out.insert(out.end(), img.pixels.begin() + y * w, img.pixels.begin() + (y + 1) * w);
    }
  }
  img.pixels = out;
  img.interlaced = true;
  return img;
}

bool ReadWholeGif(const std::string& path, TestPicture* out) {
  int err = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &err);
  if (gif == nullptr) return false;
  // The whole-file reader puts the rows of an interlaced image in place.
  bool ok = DGifSlurp(gif) == GIF_OK && gif->ImageCount >= 1;
  if (ok) {
    const SavedImage& s = gif->SavedImages[0];
    out->width = s.ImageDesc.Width;
    out->height = s.ImageDesc.Height;
    out->interlaced = s.ImageDesc.Interlace;
    out->global_map = ColorsOf(gif->SColorMap);
    out->local_map = ColorsOf(s.ImageDesc.ColorMap);
    // Copied before DGifCloseFile, which frees the saved images.
    out->pixels.assign(s.RasterBits, s.RasterBits + static_cast<size_t>(out->width) * out->height);
  }
  DGifCloseFile(gif, &err);
  return ok;
}

ExpectedScreen PaintReference(const TestPicture& img, int maxx, int maxy,
                              const std::vector<std::uint8_t>& initial_dac) {
  ExpectedScreen t;
  const int W = maxx + 1, H = maxy + 1;
  t.pixels.assign(static_cast<size_t>(W) * H, 0);
  t.dac = initial_dac;
  t.rect.linhas = img.height;
  t.rect.colunas = img.width;
  // The local map counts only when there is no global one.
  const std::vector<MapColor>& color_map = img.global_map.empty() ? img.local_map : img.global_map;
  for (size_t i = 0; i < color_map.size() && i < 256; ++i) {
    // The DAC holds 6-bit levels: 255 / 4 = 63.
    t.dac[3 * i] = color_map[i].Red / 4;
    t.dac[3 * i + 1] = color_map[i].Green / 4;
    t.dac[3 * i + 2] = color_map[i].Blue / 4;
  }
  // Writes off the screen are dropped and reads there give 0, so the loops below may run past its
  // edges.
  auto put = [&](long x, long y, int v) {
    if (x >= 0 && y >= 0 && x < W && y < H) t.pixels[y * W + x] = static_cast<std::uint8_t>(v);
  };
  auto at = [&](long x, long y) -> int {
    return x >= 0 && y >= 0 && x < W && y < H ? t.pixels[y * W + x] : 0;
  };
  auto src = [&](long c, long r) { return img.pixels[r * img.width + c]; };

  if (img.interlaced) {
    // Centred when it fits, else its top part and its middle columns;
    // the screen's first and last rows are left alone.
    const int shown = img.width <= W ? img.width : W;
    // A picture 700 wide on a 640-wide screen starts at its column (700 - 640) / 2 = 30.
    const int first = (img.width - shown) / 2;
    t.rect.xpos = img.width <= W ? (maxx - img.width) / 2 : 0;
    t.rect.ypos = img.height <= H ? (maxy - img.height) / 2 : 0;
    for (long r = 0; r < img.height; ++r) {
      const long y = t.rect.ypos + r;
      if (y <= 0 || y >= maxy) continue;
      for (long c = 0; c < shown; ++c) put(t.rect.xpos + c, y, src(first + c, r));
    }
  } else if (img.width <= W && img.height <= H) {
    // With maxx = 639, a picture 640 wide gives -1 / 2, which truncates to 0 and not to -1.
    t.rect.xpos = (maxx - img.width) / 2;
    t.rect.ypos = (maxy - img.height) / 2;
    for (long r = 0; r < img.height; ++r)
      for (long c = 0; c < img.width; ++c) put(t.rect.xpos + c, t.rect.ypos + r, src(c, r));
    // Grey: the ramp in 0..63, then every pixel of the rectangle, one row
    // and one column past the picture included, through its level.
    t.grey = true;
    for (int k = 0; k < 64; ++k) t.dac[3 * k] = t.dac[3 * k + 1] = t.dac[3 * k + 2] = k;
    // Levels come from the colour map, since the ramp has just overwritten the DAC's first 64
    // entries. Pure red gives (63 + 0 + 0) / 3 = 21, and indices past the map give 0.
    std::vector<int> level(256, 0);
    for (size_t i = 0; i < color_map.size() && i < 256; ++i) {
      level[i] = (color_map[i].Red / 4 + color_map[i].Green / 4 + color_map[i].Blue / 4) / 3;
    }
    // Each pixel is mapped once, in place. The extra row and column still hold 0, so where they
    // are on the screen they take colour 0's level.
    for (long y = t.rect.ypos; y <= t.rect.ypos + img.height; ++y)
      for (long x = t.rect.xpos; x <= t.rect.xpos + img.width; ++x) put(x, y, level[at(x, y)]);
  } else {
    // Every column and row through one factor, later ones over earlier.
    const float fcx = static_cast<float>(maxx) / img.width;
    const float fcy = static_cast<float>(maxy) / img.height;
    // The smaller factor keeps the proportions. At 1278 x 479 on a 640 x 480 screen it is 0.5, so
    // ypos is (479 - 239.5) / 2 = 119 and columns 0 and 1 both land on x = 0, where column 1
    // stays.
    const double fc = fcx > fcy ? fcy : fcx;
    t.rect.xpos = static_cast<int>((maxx - img.width * fc) / 2.0);
    t.rect.ypos = static_cast<int>((maxy - img.height * fc) / 2.0);
    for (long r = 0; r < img.height; ++r) {
      const long y = static_cast<long>(t.rect.ypos + r * fc);
      for (long c = 0; c < img.width; ++c)
        put(t.rect.xpos + static_cast<long>(c * fc), y, src(c, r));
    }
  }
  return t;
}

bool HasTool(const std::string& tool) {
  // The shell's exit status is the answer: `command -v` gives 0 when it finds the tool.
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string SmallGif() {
  TestPicture img;
  img.width = 40;
  img.height = 20;
  img.global_map = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 255}};
  // The indices repeat 0, 3, 2, 1, and as 40 is a multiple of 4 every row starts again at 0.
  for (int k = 0; k < 40 * 20; ++k) img.pixels.push_back(static_cast<std::uint8_t>(k * 7 % 4));
  return EncodeGif(img);
}

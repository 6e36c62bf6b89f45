#include "picture/gif_file.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

// giflib's reason for `code`. It has none for codes it does not know, and
// an open that fails in the header may leave no code at all.
std::string GifReason(int code) {
  const char* text = GifErrorString(code);
  return text != nullptr ? text : "it ends too soon or cannot be read";
}

// Why DGifOpenFileName failed with `code`.
std::string OpenFailure(int code) {
  if (code == D_GIF_ERR_NOT_GIF_FILE) return "not a GIF file";
  return "damaged GIF file (" + GifReason(code) + ")";
}

bool ReadFirstImage(GifFileType* gif, PictureSink& sink, std::string* error) {
  auto damaged = [&] {
    *error = "damaged GIF file (" + GifReason(gif->Error) + ")";
    return false;
  };
  switch (ReadFirstImageDescriptor(gif)) {
    case FirstImage::kRead:
      break;
    case FirstImage::kNone:
      *error = "GIF file without an image";
      return false;
    case FirstImage::kDamaged:
      return damaged();
  }
  const ColorMapObject* map = gif->Image.ColorMap != nullptr ? gif->Image.ColorMap : gif->SColorMap;
  const int w = gif->Image.Width, h = gif->Image.Height;
  if (map == nullptr) {
    *error = "GIF file without a colour map";
    return false;
  }
  if (w <= 0 || h <= 0) {
    *error = "GIF image of no size";
    return false;
  }
  const bool interlaced = gif->Image.Interlace;
  if (!sink.Begin({w, h, !interlaced}, error)) return false;
  std::vector<GifPixelType> line(static_cast<std::size_t>(w));
  std::vector<std::uint8_t> rgb(3 * static_cast<std::size_t>(w));
  for (int i = 0; i < h; ++i) {
    if (DGifGetLine(gif, line.data(), w) != GIF_OK) return damaged();
    for (std::size_t x = 0; x < line.size(); ++x) {
      const int index = line[x];
      const bool inside = index < map->ColorCount;
      rgb[3 * x] = inside ? map->Colors[index].Red : 0;
      rgb[3 * x + 1] = inside ? map->Colors[index].Green : 0;
      rgb[3 * x + 2] = inside ? map->Colors[index].Blue : 0;
    }
    sink.Row({interlaced ? InterlacedRow(i, h) : i, 0, 1, w, rgb.data()});
  }
  return true;
}

}  // namespace

FirstImage ReadFirstImageDescriptor(GifFileType* MyGif) {
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(MyGif, &record) == GIF_ERROR) return FirstImage::kDamaged;
    if (record == IMAGE_DESC_RECORD_TYPE) {
      return DGifGetImageDesc(MyGif) != GIF_ERROR ? FirstImage::kRead : FirstImage::kDamaged;
    }
    if (record == TERMINATE_RECORD_TYPE) return FirstImage::kNone;
    if (record != EXTENSION_RECORD_TYPE) return FirstImage::kDamaged;
    int code;
    GifByteType* block;
    if (DGifGetExtension(MyGif, &code, &block) == GIF_ERROR) return FirstImage::kDamaged;
    while (block != nullptr) {
      if (DGifGetExtensionNext(MyGif, &block) == GIF_ERROR) return FirstImage::kDamaged;
    }
  }
}

GifImage FirstImageOf(GifFileType* MyGif) {
  GifImage image;
  image.width = MyGif->Image.Width;
  image.height = MyGif->Image.Height;
  image.interlaced = MyGif->Image.Interlace;
  // Without a global map the image's own map stands in for it.
  const ColorMapObject* color_map =
      MyGif->SColorMap != nullptr ? MyGif->SColorMap : MyGif->Image.ColorMap;
  if (color_map == nullptr || color_map->Colors == nullptr) return image;
  const int n = std::min({1 << color_map->BitsPerPixel, color_map->ColorCount, 256});
  image.colours.resize(static_cast<std::size_t>(std::max(n, 0)));
  for (std::size_t i = 0; i < image.colours.size(); ++i) {
    const GifColorType& c = color_map->Colors[i];
    image.colours[i] = {c.Red, c.Green, c.Blue};
  }
  return image;
}

void DecodeGifRow(GifFileType* MyGif, std::uint8_t* buf, int colunas) {
  std::memset(buf, 0, static_cast<std::size_t>(colunas));
  DGifGetLine(MyGif, buf, colunas);
}

void CloseGifFile(void* file) {
  int error = 0;
  DGifCloseFile(static_cast<GifFileType*>(file), &error);
}

GifFile::GifFile(const std::string& path) : gif_(DGifOpenFileName(path.c_str(), &open_error_)) {}

std::string GifFile::open_failure() const { return OpenFailure(open_error_); }

GifFile::~GifFile() {
  int ignored = 0;
  if (gif_ != nullptr) DGifCloseFile(gif_, &ignored);
}

namespace {

int ReadFromFile(GifFileType* gif, GifByteType* bytes, int size) {
  return static_cast<int>(
      std::fread(bytes, 1, static_cast<std::size_t>(size), static_cast<std::FILE*>(gif->UserData)));
}

}  // namespace

bool ReadGifRows(std::FILE* file, PictureSink& sink, std::string* error) {
  int open_error = 0;
  GifFileType* gif = DGifOpen(file, ReadFromFile, &open_error);
  if (gif == nullptr) {
    *error = OpenFailure(open_error);
    return false;
  }
  struct Closer {
    GifFileType* gif;
    ~Closer() { CloseGifFile(gif); }
  } closer{gif};
  try {
    return ReadFirstImage(gif, sink, error);
  } catch (const std::bad_alloc&) {
    *error = kNoMemoryForPicture;
    return false;
  }
}

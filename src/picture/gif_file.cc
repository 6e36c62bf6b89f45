/*
 * Walks a GIF through giflib to its first image and hands that image on in one of two ways.
 * ReadGifRows does the whole job for a PictureSink: it wraps a stream that is already open, walks
 * the records, turns indices into RGB and closes giflib's handle. The other way goes in steps
 * whose order matters: GifFile opens by path, ReadFirstImageDescriptor fills the handle's Image
 * fields, FirstImageOf copies size and map from them, and DecodeGifRow is called once a row. Both
 * share the record walk, and the handle keeps the place in the file between calls.
 */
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
Status OpenFailure(int code) {
  if (code == D_GIF_ERR_NOT_GIF_FILE) return Status::Damaged("not a GIF file");
  std::string why = "damaged GIF file (" + GifReason(code) + ")";
  // Failing to open or read is kIo; any other code means the bytes themselves are wrong.
  if (code == D_GIF_ERR_OPEN_FAILED || code == D_GIF_ERR_READ_FAILED) {
    return Status::Io(std::move(why));
  }
  return Status::Damaged(std::move(why));
}

// The last failure on `gif`, giflib's reason given.
Status Damaged(const GifFileType* gif) {
  return Status::Damaged("damaged GIF file (" + GifReason(gif->Error) + ")");
}

Status ReadFirstImage(GifFileType* gif, PictureSink& sink) {
  if (Status s = ReadFirstImageDescriptor(gif); !s.ok()) return s;
  // The image's own map wins here and the global one stands in; FirstImageOf chooses the other way
  // round, so the two cannot share this line.
  const ColorMapObject* map = gif->Image.ColorMap != nullptr ? gif->Image.ColorMap : gif->SColorMap;
  const int w = gif->Image.Width, h = gif->Image.Height;
  if (map == nullptr) return Status::Damaged("GIF file without a colour map");
  if (w <= 0 || h <= 0) return Status::Damaged("GIF image of no size");
  const bool interlaced = gif->Image.Interlace;
  if (Status s = sink.Begin({w, h, !interlaced}); !s.ok()) return s;
  std::vector<GifPixelType> line(static_cast<std::size_t>(w));
  std::vector<std::uint8_t> rgb(3 * static_cast<std::size_t>(w));
  for (int i = 0; i < h; ++i) {
    if (DGifGetLine(gif, line.data(), w) != GIF_OK) return Damaged(gif);
    for (std::size_t x = 0; x < line.size(); ++x) {
      const int index = line[x];
      // A pixel may hold an index past a short map: with 4 colours, index 5 gives black instead of
      // a read beyond Colors.
      const bool inside = index < map->ColorCount;
      rgb[3 * x] = inside ? map->Colors[index].Red : 0;
      rgb[3 * x + 1] = inside ? map->Colors[index].Green : 0;
      rgb[3 * x + 2] = inside ? map->Colors[index].Blue : 0;
    }
    // For h = 10 the interlaced rows i = 0, 1, 2, 3, 4, 5 land on y = 0, 8, 4, 2, 6, 1.
    sink.Row({interlaced ? InterlacedRow(i, h) : i, 0, 1, w, rgb.data()});
  }
  return {};
}

}  // namespace

Status ReadFirstImageDescriptor(GifFileType* MyGif) {
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(MyGif, &record) == GIF_ERROR) return Damaged(MyGif);
    if (record == IMAGE_DESC_RECORD_TYPE) {
      return DGifGetImageDesc(MyGif) != GIF_ERROR ? Status() : Damaged(MyGif);
    }
    if (record == TERMINATE_RECORD_TYPE) return Status::Damaged("GIF file without an image");
    if (record != EXTENSION_RECORD_TYPE) return Damaged(MyGif);
    int code;
    GifByteType* block;
    if (DGifGetExtension(MyGif, &code, &block) == GIF_ERROR) return Damaged(MyGif);
    // The data blocks must be read to their end, where giflib sets `block` to null; only then does
    // the next record type follow.
    while (block != nullptr) {
      if (DGifGetExtensionNext(MyGif, &block) == GIF_ERROR) return Damaged(MyGif);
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

// open_error_ is declared before gif_, so its initial 0 is set before giflib writes the code; the
// other order would wipe the code out.
GifFile::GifFile(const std::string& path) : gif_(DGifOpenFileName(path.c_str(), &open_error_)) {}

Status GifFile::open_status() const {
  return gif_ != nullptr ? Status() : OpenFailure(open_error_);
}

GifFile::~GifFile() {
  int ignored = 0;
  if (gif_ != nullptr) DGifCloseFile(gif_, &ignored);
}

namespace {

// A short count at the end of the file goes back as it is, and giflib treats it as a failed read.
int ReadFromFile(GifFileType* gif, GifByteType* bytes, int size) {
  return static_cast<int>(
      std::fread(bytes, 1, static_cast<std::size_t>(size), static_cast<std::FILE*>(gif->UserData)));
}

}  // namespace

Status ReadGifRows(std::FILE* file, PictureSink& sink) {
  int open_error = 0;
  GifFileType* gif = DGifOpen(file, ReadFromFile, &open_error);
  if (gif == nullptr) return OpenFailure(open_error);
  // Closes giflib's handle on every way out, exceptions included; the FILE itself stays open for
  // the caller, since giflib only borrowed it.
  struct Closer {
    GifFileType* gif;
    ~Closer() { CloseGifFile(gif); }
  } closer{gif};
  try {
    return ReadFirstImage(gif, sink);
  } catch (const std::bad_alloc&) {
    return Status::NoMemory(kNoMemoryForPicture);
  }
}

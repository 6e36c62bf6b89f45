// GIF files, the only place that knows giflib: opening, the walk to the
// first image, its rows and colour map, and the tool's reader of a GIF
// picture in its own colours.
#ifndef CBGEN_PICTURE_GIF_FILE_H_
#define CBGEN_PICTURE_GIF_FILE_H_

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "picture/colour.h"
#include "picture/picture_rows.h"
#include "platform/status.h"

struct GifFileType;  // giflib's open file

// An open GIF file (giflib's DGifOpenFileName), closed when it goes.
class GifFile {
 public:
  explicit GifFile(const std::string& path);
  ~GifFile();
  GifFile(const GifFile&) = delete;
  GifFile& operator=(const GifFile&) = delete;

  // The open file; null when it could not be opened (open_status() says
  // why: kIo when it could not be read, kDamaged when it is no GIF).
  GifFileType* get() const { return gif_; }
  Status open_status() const;

 private:
  int open_error_ = 0;
  GifFileType* gif_;
};

// Closes an open file (`file` is its GifFileType), as a run that ends from
// inside does last.
void CloseGifFile(void* file);

// Reads the open file's records up to its first image descriptor
// (extension blocks are skipped) and reads that. kDamaged when the trailer
// comes first ("GIF file without an image"), or a record cannot be read or
// is no record ("damaged GIF file (giflib's reason)").
Status ReadFirstImageDescriptor(GifFileType* MyGif);

// What the screen takes of the first image, once its descriptor is read.
struct GifImage {
  int width = 0;
  int height = 0;
  bool interlaced = false;
  // The colour map the registers are loaded with: the global map, or the
  // image's own when the file has no global one; its first
  // min(2^bits, count, 256) entries. Empty when there is no map.
  std::vector<MapColor> colours;
};
GifImage FirstImageOf(GifFileType* MyGif);

// Decodes the next row of the image into buf[0 .. colunas - 1], zeroed
// first; DGifGetLine's result is not examined (a row that fails shows what
// was decoded and index 0 after it).
void DecodeGifRow(GifFileType* MyGif, std::uint8_t* buf, int colunas);

// The picture row that the i-th row of an interlaced image of height h
// fills (0 <= i < h), in the four passes: the rows whose index is a
// multiple of 8, the other multiples of 4, the other even rows, the odd
// rows.
inline int InterlacedRow(int i, int h) {
  const int r1 = (h + 7) / 8, r2 = (h + 3) / 4, r3 = (h + 1) / 2;
  if (i < r1) return 8 * i;
  if (i < r2) return 8 * (i - r1) + 4;
  if (i < r3) return 4 * (i - r2) + 2;
  return 2 * (i - r3) + 1;
}

// The first image of the GIF file open as `file`, read from where it
// stands, row by row into `sink`, in its own colour map or the global one;
// indices past the map are black. Extension blocks before the image are
// skipped; nothing after it is read. An interlaced image's rows come in
// the file's order, each with its own row number. kDamaged when the file
// is no GIF or holds no whole first image, kNoMemory, or the sink's
// refusal; rows already handed on are then to be dropped.
Status ReadGifRows(std::FILE* file, PictureSink& sink);

#endif  // CBGEN_PICTURE_GIF_FILE_H_

// GIF pictures for the companion tool, which reads them as pictures and
// not as a screen: the first image in its own colours, and the screen
// cbgen paints for a picture file.
#ifndef CBGEN_DISPLAY_GIF_PICTURE_H_
#define CBGEN_DISPLAY_GIF_PICTURE_H_

#include <string>

#include "display/paint.h"
#include "display/picture_rows.h"

// An open GIF file (giflib's DGifOpenFileName), closed when it goes.
class GifFile {
 public:
  explicit GifFile(const std::string& path);
  ~GifFile();
  GifFile(const GifFile&) = delete;
  GifFile& operator=(const GifFile&) = delete;

  // The open file; null when it could not be opened (open_error() says why,
  // as a giflib code).
  GifFileType* get() const { return gif_; }
  int open_error() const { return open_error_; }

 private:
  int open_error_ = 0;
  GifFileType* gif_;
};

// The first image of the GIF file at `path`, row by row into `sink`, in
// its own colour map or the global one; indices past the map are black.
// Extension blocks before the image are skipped; nothing after it is read.
// An interlaced image's rows come in the file's order, each with its own
// row number. False, with `error` saying why, when the file cannot be
// opened, is no GIF, holds no whole first image, or the sink refuses it;
// rows already handed on are then to be dropped.
bool ReadGifRows(const std::string& path, PictureSink& sink, std::string* error);

// Opens the GIF file at `path` and paints its first image exactly as cbgen
// does (graphics must be up), then closes it. False, with `error`, when
// cbgen would have ended the run with a message instead.
bool PaintGifFile(const std::string& path, Painting* painting, std::string* error);

#endif  // CBGEN_DISPLAY_GIF_PICTURE_H_

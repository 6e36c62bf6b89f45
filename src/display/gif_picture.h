// GIF pictures for the companion tool, which reads them as pictures and
// not as a screen: the first image in its own colours, and the screen
// cbgen paints for a picture file.
#ifndef CBGEN_DISPLAY_GIF_PICTURE_H_
#define CBGEN_DISPLAY_GIF_PICTURE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "display/paint.h"

// A picture at its own size, 8 bits per component, row by row.
struct RgbPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // 3 bytes a pixel
};

// The first image of the GIF file at `path`, rows top to bottom (an
// interlaced file is put in order), through its own colour map or the
// global one; indices past the map are black. False, with `error` saying
// why, when the file cannot be read, is no GIF or holds no whole image.
bool ReadGifPicture(const std::string& path, RgbPicture* out, std::string* error);

// Opens the GIF file at `path` and paints its first image exactly as cbgen
// does (graphics must be up), then closes it. False, with `error`, when
// cbgen would have ended the run with a message instead.
bool PaintGifFile(const std::string& path, Painting* painting, std::string* error);

#endif  // CBGEN_DISPLAY_GIF_PICTURE_H_

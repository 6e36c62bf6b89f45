/*
 * Turns the first image of a GIF file into pixels along two independent paths: one has giflib load
 * the whole file and expands colour indices to RGB bytes, the other paints through
 * PaintFirstImage. Each path opens the file itself, and a failure or exhausted memory after that
 * still runs on to the DGifCloseFile at its end.
 */
#include "display/gif_picture.h"

#include <gif_lib.h>

#include <new>

bool ReadGifPicture(const std::string& path, RgbPicture* out, std::string* error) {
  int code = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &code);
  if (gif == nullptr) {
    *error = std::string("not a GIF file (") + GifErrorString(code) + ")";
    return false;
  }
  bool ok = false;
  try {
    if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
      *error = std::string("damaged GIF file (") + GifErrorString(gif->Error) + ")";
    } else {
      const SavedImage& image = gif->SavedImages[0];
      // The image's own map wins here; PaintFirstImage takes the global map first, so the two
      // paths can colour one file differently.
      const ColorMapObject* map =
          image.ImageDesc.ColorMap != nullptr ? image.ImageDesc.ColorMap : gif->SColorMap;
      const int w = image.ImageDesc.Width, h = image.ImageDesc.Height;
      if (map == nullptr) {
        *error = "GIF file without a colour map";
      } else if (w <= 0 || h <= 0) {
        *error = "GIF image of no size";
      } else {
        out->width = w;
        out->height = h;
        // Black to begin with, so an index past the map needs no write: with 4 colours, index 5
        // leaves its three bytes 0.
        out->rgb.assign(3 * static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
        for (std::size_t i = 0; i < static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
             ++i) {
          const int index = image.RasterBits[i];
          if (index >= map->ColorCount) continue;
          out->rgb[3 * i] = map->Colors[index].Red;
          out->rgb[3 * i + 1] = map->Colors[index].Green;
          out->rgb[3 * i + 2] = map->Colors[index].Blue;
        }
        ok = true;
      }
    }
  } catch (const std::bad_alloc&) {
    *error = "picture too large for the memory there is";
  }
  DGifCloseFile(gif, &code);
  return ok;
}

bool PaintGifFile(const std::string& path, Painting* painting, std::string* error) {
  int code = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &code);
  if (gif == nullptr) {
    *error = "not a GIF file";
    return false;
  }
  bool ok = false;
  // A failed allocation leaves ok false and ends as the damaged-file message.
  try {
    ok = PaintFirstImage(gif, painting);
  } catch (const std::bad_alloc&) {
  }
  if (!ok) *error = "damaged GIF file";
  DGifCloseFile(gif, &code);
  return ok;
}

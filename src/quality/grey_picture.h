// A picture as the quality figures take it: at its own size, in the 64
// grey levels of the grey conversion (the plain integer mean of the three
// components, each brought to 6 bits first), and in 8-bit grey (the
// truncated mean of the 8-bit components).
#ifndef CBGEN_QUALITY_GREY_PICTURE_H_
#define CBGEN_QUALITY_GREY_PICTURE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "display/gif_picture.h"

struct GreyPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> level;  // 0..63, row by row
  std::vector<std::uint8_t> grey8;  // 0..255, row by row
};

GreyPicture GreyOf(const RgbPicture& picture);

// Reads a GIF (giflib) or PNG (libpng) picture, told apart by its first
// bytes. False, with `error` saying why, when it cannot be read.
bool ReadPicture(const std::string& path, GreyPicture* out, std::string* error);

#endif  // CBGEN_QUALITY_GREY_PICTURE_H_

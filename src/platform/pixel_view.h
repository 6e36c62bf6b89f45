// A read-only view of a picture's pixels, row by row: what the trainer
// reads instead of asking the screen pixel by pixel. Outside the picture
// every pixel reads 0, as the screen's do.
#ifndef CBGEN_PLATFORM_PIXEL_VIEW_H_
#define CBGEN_PLATFORM_PIXEL_VIEW_H_

#include <cstddef>
#include <cstdint>

struct PixelView {
  const std::uint8_t* pixels = nullptr;  // width * height, row by row
  int width = 0;
  int height = 0;
};

#endif  // CBGEN_PLATFORM_PIXEL_VIEW_H_

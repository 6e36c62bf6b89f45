// Pictures of levels made by a rule, for the tests.
#ifndef CBGEN_TESTS_SUPPORT_LEVEL_PICTURE_H_
#define CBGEN_TESTS_SUPPORT_LEVEL_PICTURE_H_

#include <cstddef>
#include <cstdint>

#include "picture/grey_picture.h"

// A width x height picture whose level at (x, y) is level(x, y) (0 .. 63),
// the rule called row by row, left to right: a rule that draws random
// numbers draws them in that order.
template <typename Rule>
GreyPicture LevelPicture(int width, int height, Rule level) {
  GreyPicture p;
  p.width = width;
  p.height = height;
  p.level.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) p.level.push_back(static_cast<std::uint8_t>(level(x, y)));
  }
  return p;
}

#endif  // CBGEN_TESTS_SUPPORT_LEVEL_PICTURE_H_

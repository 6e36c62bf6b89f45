// Grey-level conversion of a painted picture, in place on the screen.
#ifndef CBGEN_SCREEN_GREY_H_
#define CBGEN_SCREEN_GREY_H_

#include <array>
#include <cstdint>
#include <span>

#include "platform/screen_rect.h"
#include "screen/palette.h"

// One entry of a picture's colour map, 8 bits per component, as the file
// stores it.
struct MapColor {
  std::uint8_t Red;
  std::uint8_t Green;
  std::uint8_t Blue;
};

// The grey level of a colour, the one statement of the rule, which cbtool
// uses for its pictures too: the plain integer mean of the three
// components brought to 6 bits, (Convert(red) + Convert(green) +
// Convert(blue)) / 3, 0..63.
inline std::uint8_t GreyLevel(int red, int green, int blue) {
  return static_cast<std::uint8_t>((Convert(red) + Convert(green) + Convert(blue)) / 3);
}

// Turns the rectangle into 64 grey levels:
//  1. loads registers 0..63 with the grey ramp (i, i, i); 64..255 keep
//     their values;
//  2. builds the grey table: index i < color_map.size() (at most 256
//     entries are used) gets the GreyLevel of its colour; indices past the
//     map get 0;
//  3. remaps every pixel from (xpos, ypos) to (xpos + colunas,
//     ypos + linhas), both ends included, row by row from the top, each row
//     from the left: one row and one column past the picture are converted
//     too. Pixels off the screen follow getpixel/putpixel (read 0, not
//     written).
void TransformBW(std::span<const MapColor> color_map, ScreenRect rect);

// TransformBW's steps 1 and 2 on their own, for a painting that turns its
// rows grey one at a time: the grey ramp into registers 0..63, and the
// grey table.
void LoadGreyRamp();
std::array<std::uint8_t, 256> GreyTable(std::span<const MapColor> color_map);

#endif  // CBGEN_SCREEN_GREY_H_

// Grey-level conversion of a painted picture, in place on the screen.
#ifndef CBGEN_SCREEN_GREY_H_
#define CBGEN_SCREEN_GREY_H_

#include <array>
#include <cstdint>
#include <span>

#include "picture/colour.h"
#include "platform/screen_rect.h"

// A colour map's entries (MapColor) and the grey level of each (GreyLevel)
// are picture/colour.h's.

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

#include "screen/grey.h"

#include <array>
#include <cstddef>

#include "platform/graphics.h"
#include "screen/palette.h"

void LoadGreyRamp() {
  DacPalette256 NewPalette{};
  for (int i = 0; i < 64; ++i) {
    NewPalette.entry[i][0] = NewPalette.entry[i][1] = NewPalette.entry[i][2] =
        static_cast<std::uint8_t>(i);
  }
  setvgapalette(&NewPalette, 64);
}

std::array<std::uint8_t, 256> GreyTable(std::span<const MapColor> color_map) {
  // Indices the map does not have stay 0.
  std::array<std::uint8_t, 256> NovaCor{};
  const std::size_t n = color_map.size() < 256 ? color_map.size() : 256;
  for (std::size_t i = 0; i < n; ++i) {
    NovaCor[i] = GreyLevel(color_map[i].Red, color_map[i].Green, color_map[i].Blue);
  }
  return NovaCor;
}

void TransformBW(std::span<const MapColor> color_map, ScreenRect rect) {
  const auto [xpos, ypos, linhas, colunas] = rect;
  LoadGreyRamp();
  const std::array<std::uint8_t, 256> NovaCor = GreyTable(color_map);
  // Every pixel read once and written once through the table, row by row
  // from the top, each row from the left (a pass over the screen's rows).
  GraphMapRect(xpos, ypos, xpos + colunas, ypos + linhas, NovaCor.data());
}

// Palette programming: 8-bit colour components to the 6-bit scale of the
// colour registers, and the block load of registers from register 0.
#ifndef CBGEN_SCREEN_PALETTE_H_
#define CBGEN_SCREEN_PALETTE_H_

#include <cstdint>

#include "picture/colour.h"

// Register values for all 256 registers: entry k is (red, green, blue) of
// register k, 0..63 each, 3 bytes per entry one after another.
struct DacPalette256 {
  std::uint8_t entry[256][3];
};

// An 8-bit colour component goes to the registers' 6 bits by Convert
// (picture/colour.h).

// Loads registers 0 .. colors - 1 from entries 0 .. colors - 1 of *PalBuf;
// registers from `colors` upwards keep their values. `colors` is taken
// within 0..256 (a larger count loads 256, a negative one nothing).
// Reports nothing.
void setvgapalette(const DacPalette256* PalBuf, int colors);

#endif  // CBGEN_SCREEN_PALETTE_H_

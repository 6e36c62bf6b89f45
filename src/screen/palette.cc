/*
 * Loads colour registers from 0 upwards, doing nothing for a null palette or zero count.
 */
#include "screen/palette.h"

#include <algorithm>

#include "platform/dac.h"

void setvgapalette(const DacPalette256* PalBuf, int colors) {
  colors = std::clamp(colors, 0, 256);
  if (PalBuf == nullptr || colors == 0) return;
  DacSetBlock(0, colors, &PalBuf->entry[0][0]);
}

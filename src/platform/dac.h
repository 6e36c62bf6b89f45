// The colour registers: 256 registers of (red, green, blue), 6 bits each,
// 63 being full intensity. A pixel shows the colour of the register its
// index names. Loading registers changes what the screen shows at once and
// changes no pixel.
#ifndef CBGEN_PLATFORM_DAC_H_
#define CBGEN_PLATFORM_DAC_H_

#include <cstdint>

inline constexpr int kDacRegisters = 256;

// Loads `count` registers starting at `first` from `table`, 3 bytes each
// (red, green, blue). Components are masked to 6 bits; registers past 255
// are ignored. This is the block load the video services offer.
void DacSetBlock(int first, int count, const std::uint8_t* table);

// Copies register `reg` (0..255) into rgb[0..2].
void DacGet(int reg, std::uint8_t rgb[3]);

// Restores the standard default palette of the 256-colour mode.
void DacResetDefault();

// The 256 * 3 bytes of the registers, for the display back-ends.
const std::uint8_t* DacTable();

#endif  // CBGEN_PLATFORM_DAC_H_

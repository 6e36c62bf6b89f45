// The colour registers: 256 registers of (red, green, blue), 6 bits each,
// 63 being full intensity. A pixel shows the colour of the register its
// index names. Loading registers changes what the screen shows at once and
// changes no pixel.
#ifndef CBGEN_PLATFORM_DAC_H_
#define CBGEN_PLATFORM_DAC_H_

#include <cstdint>

inline constexpr int kDacRegisters = 256;

// How a 6-bit colour-register component shows on an 8-bit display: the
// six bits followed by their own top two bits, so 0 -> 0, 21 -> 85,
// 42 -> 170, 63 -> 255. cbtool shows a grey level the same way.
constexpr std::uint8_t DacTo8Bit(int v) {
  return static_cast<std::uint8_t>(((v & 0x3F) << 2) | ((v & 0x3F) >> 4));
}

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

// A colour as picture files give it, the grey rule every picture goes
// through (on cbgen's screen, screen/grey.h, and in cbtool alike), and the
// 8-bit grey cbtool measures psnr8 against.
#ifndef CBGEN_PICTURE_COLOUR_H_
#define CBGEN_PICTURE_COLOUR_H_

#include <cstdint>

// One entry of a picture's colour map, 8 bits per component, as the file
// stores it.
struct MapColor {
  std::uint8_t Red;
  std::uint8_t Green;
  std::uint8_t Blue;
};

// An 8-bit colour component (0..255) on the 6-bit register scale: cor / 4.
inline int Convert(int cor) { return cor / 4; }

// The grey level of a colour, the one statement of the rule: the plain
// integer mean of the three components brought to 6 bits,
// (Convert(red) + Convert(green) + Convert(blue)) / 3, 0..63.
inline std::uint8_t GreyLevel(int red, int green, int blue) {
  return static_cast<std::uint8_t>((Convert(red) + Convert(green) + Convert(blue)) / 3);
}

// A colour's 8-bit grey, as psnr8 takes it: the truncated mean of the
// 8-bit components.
inline std::uint8_t Grey8(int r, int g, int b) {
  return static_cast<std::uint8_t>((r + g + b) / 3);
}

#endif  // CBGEN_PICTURE_COLOUR_H_

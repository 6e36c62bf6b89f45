/*
 * Checks the reduction of colour components to 6 bits and the block load of registers. The load
 * test refills all registers before each count, so what an earlier count loaded cannot hide a
 * missing or excess write.
 */
#include "screen/palette.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "platform/dac.h"

namespace {

TEST(ConvertTest, DropsTheTwoLowBits) {
  const std::pair<int, int> cases[] = {{255, 63}, {128, 32}, {4, 1}, {3, 0}, {0, 0}, {254, 63}};
  for (auto [component, dac] : cases) EXPECT_EQ(Convert(component), dac) << component;
}

// Fills all 256 registers with a pattern no palette below uses.
void FillRegisters() {
  std::vector<std::uint8_t> table(256 * 3);
  // Values run from 1 to 61, inside the registers' 0 to 63. As 61 is not a multiple of 3,
  // neighbouring registers get different colours.
  for (int k = 0; k < 256 * 3; ++k) table[k] = static_cast<std::uint8_t>(k % 61 + 1);
  DacSetBlock(0, 256, table.data());
}

std::array<int, 3> Register(int k) {
  std::uint8_t rgb[3];
  DacGet(k, rgb);
  return {rgb[0], rgb[1], rgb[2]};
}

TEST(SetvgapaletteTest, LoadsRegistersFromZeroAndLeavesTheRest) {
  DacPalette256 pal{};
  for (int k = 0; k < 256; ++k) {
    pal.entry[k][0] = static_cast<std::uint8_t>(k % 64);
    pal.entry[k][1] = static_cast<std::uint8_t>(63 - k % 64);
    pal.entry[k][2] = static_cast<std::uint8_t>(k / 4);
  }
  // 0 must change nothing and 256 must load everything; with 2, registers 2 to 255 keep the
  // pattern.
  for (int colors : {2, 64, 256, 1, 0}) {
    SCOPED_TRACE(colors);
    FillRegisters();
    std::vector<std::array<int, 3>> before;
    for (int k = 0; k < 256; ++k) before.push_back(Register(k));
    setvgapalette(&pal, colors);
    for (int k = 0; k < 256; ++k) {
      const std::array<int, 3> want =
          k < colors ? std::array<int, 3>{pal.entry[k][0], pal.entry[k][1], pal.entry[k][2]}
                     : before[k];
      ASSERT_EQ(Register(k), want) << "register " << k;
    }
  }
}

}  // namespace

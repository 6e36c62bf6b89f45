/*
 * Checks the grey conversion on a headless screen by setting known pixels or registers, converting
 * a rectangle and reading them back. The tests share one small colour map whose levels are worked
 * out by hand, so the expected values do not come from the code under test.
 */
#include "screen/grey.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "platform/dac.h"
#include "platform/graphics.h"
#include "support/headless_screen.h"

namespace {

class GreyTest : public HeadlessScreenTest {
 protected:
};

// Indices 0..4 map to known levels; index 0 (the background) to 10, so
// that a converted background pixel shows.
const std::vector<MapColor> kMap = {
    {40, 40, 40},     // 0 -> (10 + 10 + 10) / 3 = 10
    {255, 255, 255},  // 1 -> 63
    {255, 0, 0},      // 2 -> 21
    {128, 64, 32},    // 3 -> (32 + 16 + 8) / 3 = 18
    {3, 3, 3},        // 4 -> 0
};

TEST_F(GreyTest, LevelIsThePlainMeanOfTheSixBitComponents) {
  const int idx[] = {1, 2, 3, 4, 0, 5, 200, 255};
  const int want[] = {63, 21, 18, 0, 10, 0, 0, 0};  // indices past the map give 0
  for (int i = 0; i < 8; ++i) putpixel(100 + i, 100, idx[i]);
  // Both ends are converted, so colunas = 7 covers the eight pixels x = 100..107.
  TransformBW(kMap, {.xpos = 100, .ypos = 100, .linhas = 1, .colunas = 7});
  for (int i = 0; i < 8; ++i) EXPECT_EQ(getpixel(100 + i, 100), unsigned(want[i])) << idx[i];
}

TEST_F(GreyTest, RampGoesIntoRegistersZeroTo63Only) {
  // Pure red equals no grey (k, k, k), so every register shows whether the ramp reached it, 63
  // included.
  const std::uint8_t red[3] = {63, 0, 0};
  for (int k = 0; k < 256; ++k) DacSetBlock(k, 1, red);
  TransformBW(kMap, {.xpos = 10, .ypos = 10, .linhas = 1, .colunas = 1});
  for (int k = 0; k < 256; ++k) {
    std::uint8_t rgb[3];
    DacGet(k, rgb);
    const std::array<int, 3> want =
        k < 64 ? std::array<int, 3>{k, k, k} : std::array<int, 3>{63, 0, 0};
    // The outer parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    ASSERT_EQ((std::array<int, 3>{rgb[0], rgb[1], rgb[2]}), want) << k;
  }
}

TEST_F(GreyTest, RemapTakesOneRowAndOneColumnPastThePicture) {
  // A 1 x 1 picture at (50, 60) converts (50..51, 60..61) and nothing else.
  for (int y = 58; y <= 63; ++y)
    for (int x = 48; x <= 53; ++x) putpixel(x, y, 1);
  TransformBW(kMap, {.xpos = 50, .ypos = 60, .linhas = 1, .colunas = 1});
  for (int y = 58; y <= 63; ++y) {
    for (int x = 48; x <= 53; ++x) {
      const bool inside = x >= 50 && x <= 51 && y >= 60 && y <= 61;
      EXPECT_EQ(getpixel(x, y), inside ? 63u : 1u) << x << "," << y;
    }
  }
}

TEST_F(GreyTest, PictureAsLargeAsTheScreenConvertsItAllAndNothingWraps) {
  std::uint8_t* fb = GraphFramebuffer();
  for (int k = 0; k < 640 * 480; ++k) fb[k] = static_cast<std::uint8_t>(k % 5);
  // The inclusive ends reach column 640 and row 480, both off the screen. Were column 640 to wrap
  // to the start of the next row, the index 0 there would pass through the table twice, 0 -> 10 ->
  // 0, and fail the check for 10.
  TransformBW(kMap, {.xpos = 0, .ypos = 0, .linhas = 480, .colunas = 640});
  const int level[] = {10, 63, 21, 18, 0};
  for (int k = 0; k < 640 * 480; ++k) ASSERT_EQ(fb[k], level[k % 5]) << k;
}

}  // namespace

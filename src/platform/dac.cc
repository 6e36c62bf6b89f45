#include "platform/dac.h"

#include <array>
#include <cstring>

#include "platform/graphics_internal.h"

namespace {

// Where register `reg`'s red component is held; green and blue follow.
constexpr std::size_t At(int reg) { return 3 * static_cast<std::size_t>(reg); }

std::array<std::uint8_t, kDacRegisters * 3> registers;

// The default palette of the 256-colour mode: the 16 text colours, a
// 16-step grey scale, then nine blocks of 24 hues (three intensities, three
// saturations each), and eight black registers.
std::array<std::uint8_t, kDacRegisters * 3> DefaultPalette() {
  std::array<std::uint8_t, kDacRegisters * 3> p{};
  static const std::uint8_t kText[16][3] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                                            {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                                            {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                            {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
  static const std::uint8_t kGrey[16] = {0,  5,  8,  11, 14, 17, 20, 24,
                                         28, 32, 36, 40, 45, 50, 56, 63};
  int reg = 0;
  for (const auto& c : kText) {
    std::memcpy(&p[At(reg++)], c, 3);
  }
  for (std::uint8_t g : kGrey) {
    p[At(reg)] = p[At(reg) + 1] = p[At(reg) + 2] = g;
    ++reg;
  }
  // Each block walks the colour wheel in 24 steps: blue to red to green and
  // back, between a low and a high level.
  static const std::uint8_t kLevels[9][2] = {{0, 63},  {31, 63}, {45, 63}, {0, 28}, {14, 28},
                                             {20, 28}, {0, 16},  {8, 16},  {11, 16}};
  for (const auto& lv : kLevels) {
    const int lo = lv[0], hi = lv[1];
    const int step[5] = {lo, lo + (hi - lo) / 4, lo + (hi - lo) / 2, lo + 3 * (hi - lo) / 4, hi};
    for (int k = 0; k < 24; ++k) {
      int phase = k / 4, pos = k % 4;
      int up = step[pos], down = step[4 - pos];
      // Which of the four levels each phase gives red, green and blue.
      enum Level { kUp, kDown, kLow, kHigh };
      static const Level kWheel[6][3] = {
          {kUp, kLow, kHigh},    // blue -> magenta
          {kHigh, kLow, kDown},  // magenta -> red
          {kHigh, kUp, kLow},    // red -> yellow
          {kDown, kHigh, kLow},  // yellow -> green
          {kLow, kHigh, kUp},    // green -> cyan
          {kLow, kDown, kHigh},  // cyan -> blue
      };
      const int level[4] = {up, down, lo, hi};
      const int r = level[kWheel[phase][0]], g = level[kWheel[phase][1]],
                b = level[kWheel[phase][2]];
      p[At(reg)] = static_cast<std::uint8_t>(r);
      p[At(reg) + 1] = static_cast<std::uint8_t>(g);
      p[At(reg) + 2] = static_cast<std::uint8_t>(b);
      ++reg;
    }
  }
  return p;  // registers 248..255 stay black
}

}  // namespace

void DacSetBlock(int first, int count, const std::uint8_t* table) {
  if (first < 0 || count <= 0 || table == nullptr) return;
  for (int i = 0; i < count && first + i < kDacRegisters; ++i) {
    for (int c = 0; c < 3; ++c)
      registers[At(first + i) + static_cast<std::size_t>(c)] = table[3 * i + c] & 0x3F;
  }
  GraphInternalChanged();
}

void DacGet(int reg, std::uint8_t rgb[3]) {
  if (reg < 0 || reg >= kDacRegisters) {
    rgb[0] = rgb[1] = rgb[2] = 0;
    return;
  }
  std::memcpy(rgb, &registers[At(reg)], 3);
}

void DacResetDefault() { registers = DefaultPalette(); }

const std::uint8_t* DacTable() { return registers.data(); }

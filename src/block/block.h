// The rules of a picture's 2 x 2 blocks, each written once: the key that
// packs a block's (or a window's) four levels, the tiling from the
// top-left corner and its edge repeat, the pixels inside, a neuron's
// levels and their error against a block, the brightness, and the two
// figures every measure shares (PSNR and the entropy of a histogram).
#ifndef CBGEN_BLOCK_BLOCK_H_
#define CBGEN_BLOCK_BLOCK_H_

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The values (0 .. 255: top-left, top-right, bottom-left, bottom-right)
// packed into one key, the top-left in the low byte: the one form in which
// windows and blocks are kept, told apart and remembered.
inline std::uint32_t WindowKey(unsigned top_left, unsigned top_right, unsigned bottom_left,
                               unsigned bottom_right) {
  return top_left | top_right << 8 | bottom_left << 16 | bottom_right << 24;
}

// The four values a key packs, top-left first.
inline std::array<unsigned, 4> WindowLevels(std::uint32_t key) {
  return {key & 0xFF, key >> 8 & 0xFF, key >> 16 & 0xFF, key >> 24 & 0xFF};
}

// The key's slot in a direct-mapped memo of 2^bits slots (1 .. 31 bits):
// the top bits of the key times 2^32 over the golden ratio, which spreads
// keys that differ in any byte.
inline std::size_t WindowSlot(std::uint32_t key, int bits) {
  return (key * 0x9E3779B1u) >> (32 - bits);
}

// A picture's 2 x 2 blocks across and down: ceil(width / 2) x
// ceil(height / 2).
inline int BlocksAcross(int width) { return width / 2 + width % 2; }  // no overflow at INT_MAX

// The row of levels under block row `by`'s top row `top`, in a picture
// `width` wide and `height` high: the next row, or `top` again past the
// picture's last row.
inline const std::uint8_t* RowBelow(const std::uint8_t* top, int width, int height, int by) {
  return 2 * by + 1 < height ? top + width : top;
}

// The one rule of a block's pixels. Block k of two rows of `width` levels
// (`bottom` is `top` again past a picture's last row, RowBelow), as a
// WindowKey: a pixel past the right edge repeats the edge pixel.
inline std::uint32_t BlockKey(const std::uint8_t* top, const std::uint8_t* bottom, int width,
                              int k) {
  const int x = 2 * k, right = x + 1 < width ? x + 1 : width - 1;
  return WindowKey(top[x], top[right], bottom[x], bottom[right]);
}

// The four levels of block (bx, by) of a picture's levels, row by row:
// top-left, top-right, bottom-left, bottom-right, a pixel past the right
// or bottom edge repeating the edge.
inline std::array<unsigned, 4> BlockLevels(const std::uint8_t* level, int width, int height, int bx,
                                           int by) {
  const std::uint8_t* top =
      level + static_cast<std::size_t>(2 * by) * static_cast<std::size_t>(width);
  return WindowLevels(BlockKey(top, RowBelow(top, width, height, by), width, bx));
}

// Which of block (bx, by)'s pixels lie inside a picture of width x height:
// bit i for pixel i (top-left, top-right, bottom-left, bottom-right).
inline unsigned BlockInside(int width, int height, int bx, int by) {
  const bool right = 2 * bx + 1 < width, bottom = 2 * by + 1 < height;
  return 1u | (right ? 2u : 0u) | (bottom ? 4u : 0u) | (right && bottom ? 8u : 0u);
}

// The level a weight stands for: round(128 w) (half away from zero) held
// to 0..63; a non-finite weight gives 0.
int LevelOf(float w);

// A neuron's 2 x 2 block of levels (LevelOf of its first four of five
// weights, codebook/neuron.h), and each neuron's.
std::array<std::uint8_t, 4> BlockOf(const std::array<float, 5>& w);
std::vector<std::array<std::uint8_t, 4>> NeuronLevels(std::span<const std::array<float, 5>> W);

// The sum of a block's four levels (0 .. 252): its brightness.
template <typename Level>
int BlockBrightness(const std::array<Level, 4>& levels) {
  return static_cast<int>(levels[0] + levels[1] + levels[2] + levels[3]);
}

// The squared error of block levels v against a neuron's levels w over
// the pixels `inside` marks (BlockInside's bits): at most 4 x 63^2.
inline int InsideError(const std::array<unsigned, 4>& v, unsigned inside,
                       const std::array<std::uint8_t, 4>& w) {
  int error = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if ((inside >> i & 1) == 0) continue;
    const int d = static_cast<int>(v[i]) - w[i];
    error += d * d;
  }
  return error;
}

// A neuron and its error against a block as one sort key: error << 16 |
// index (the error is at most 4 x 63^2, below 2^16; the index below
// 2^16), so that keys order by error, then by index.
inline std::uint32_t ErrorKey(std::uint32_t error, std::uint32_t index) {
  return error << 16 | index;
}
inline std::uint32_t ErrorOfKey(std::uint32_t key) { return key >> 16; }
inline std::uint32_t IndexOfKey(std::uint32_t key) { return key & 0xFFFFu; }

// The peak signal-to-noise ratio in dB of a mean squared error against
// `peak` (63 for the levels, 255 for 8-bit grey); infinite for no error.
inline double Psnr(double mse, double peak) { return 10 * std::log10(peak * peak / mse); }

// The zeroth-order entropy in bits of a histogram of `total` counts, each
// count's share summed in the histogram's order (empty counts add
// nothing).
double Entropy(std::span<const long long> counts, double total);

#endif  // CBGEN_BLOCK_BLOCK_H_

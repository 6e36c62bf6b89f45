// A 2 x 2 window's four pixel values packed into one 32-bit key, the one
// form in which windows and blocks are kept, told apart and remembered.
#ifndef CBGEN_CODEBOOK_WINDOW_KEY_H_
#define CBGEN_CODEBOOK_WINDOW_KEY_H_

#include <array>
#include <cstddef>
#include <cstdint>

// The values (0 .. 255: top-left, top-right, bottom-left, bottom-right)
// packed into one key, the top-left in the low byte.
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

#endif  // CBGEN_CODEBOOK_WINDOW_KEY_H_

// The block-edge filter (vq/deblock.h) and its choice as plain loops over
// copies: the yardstick of the filter's tests.
#ifndef CBGEN_TESTS_SUPPORT_DEBLOCK_REFERENCE_H_
#define CBGEN_TESTS_SUPPORT_DEBLOCK_REFERENCE_H_

#include <cstdint>
#include <vector>

// The strengths' limits, pinned here: a stream names its strength by
// number, so changing one would decode every stream written before to
// another picture.
struct DeblockLimits {
  int step, inner;
};
inline constexpr DeblockLimits kDeblockLimits[7] = {{2, 2}, {3, 2},  {4, 2}, {6, 3},
                                                    {8, 4}, {12, 6}, {16, 8}};

// The width x height levels `in` filtered with `strength` (0 .. 7): each
// pass reads the picture as the pass before left it and writes a new one.
std::vector<std::uint8_t> DeblockReference(const std::vector<std::uint8_t>& in, int width,
                                           int height, int strength);

// The strength of least squared error of the filtered `reconstruction`
// against `levels` (both width x height), the lowest among equal ones.
int ChooseDeblockReference(const std::vector<std::uint8_t>& levels,
                           const std::vector<std::uint8_t>& reconstruction, int width, int height);

#endif  // CBGEN_TESTS_SUPPORT_DEBLOCK_REFERENCE_H_

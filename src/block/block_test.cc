/*
 * Checks LevelOf on a table of weights: either side of a rounding tie, past both ends of the
 * range, and non-finite.
 */
#include "block/block.h"

#include <gtest/gtest.h>

#include <limits>
#include <utility>

namespace {

TEST(BlockTest, LevelsOfWeights) {
  // Dividing by 128 is exact here, so 31.5f / 128 scales back to 31.5 and rounds up.
  const std::pair<float, int> cases[] = {{0.0f, 0},
                                         {31.5f / 128, 32},
                                         {31.49f / 128, 31},
                                         {-0.3f, 0},
                                         {0.49221f, 63},
                                         {0.9f, 63},
                                         {std::numeric_limits<float>::infinity(), 0},
                                         {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (auto [w, level] : cases) EXPECT_EQ(LevelOf(w), level) << w;
}

}  // namespace

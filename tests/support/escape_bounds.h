// The codec tests' check of the encoder's escape bounds at a block.
#ifndef CBGEN_TESTS_SUPPORT_ESCAPE_BOUNDS_H_
#define CBGEN_TESTS_SUPPORT_ESCAPE_BOUNDS_H_

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "codec/index_model.h"

// For an index v that none of the coder's next block's neighbours holds
// (block b, for messages): floor (the block's NextEscapeFloor) <= v's
// escape bound <= NextCost(v), the bound given back at its own limit and
// the cost one past it. The bound, and the cost in *cost.
inline std::uint32_t CheckEscapeBound(IndexMapCoder& coder, std::uint32_t floor, std::uint16_t v,
                                      std::size_t b, std::uint32_t* cost) {
  const std::uint32_t bound = coder.NextEscapeCost(v, 0);
  *cost = coder.NextCost(v);
  EXPECT_LE(floor, bound) << b << " " << v;
  EXPECT_LE(bound, *cost) << b << " " << v;
  EXPECT_EQ(coder.NextEscapeCost(v, bound), bound) << b << " " << v;
  EXPECT_EQ(coder.NextEscapeCost(v, bound + 1), *cost) << b << " " << v;
  return bound;
}

#endif  // CBGEN_TESTS_SUPPORT_ESCAPE_BOUNDS_H_

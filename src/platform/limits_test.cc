/*
 * Checks the limits table for consistency and the text form of its ranges.
 */
#include "platform/limits.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LimitsTest, EveryLimitHoldsItsDefaultAndHasAName) {
  // The limits are listed by hand, so a new enumerator is checked only once it is added here.
  for (Limit limit : {Limit::kAlfa, Limit::kR0, Limit::kTable, Limit::kCodebookNeurons,
                      Limit::kPixels, Limit::kJobs, Limit::kIterations, Limit::kListCount,
                      Limit::kQuality, Limit::kSheetScale, Limit::kSliceRows}) {
    const LimitBounds b = LimitRange(limit);
    SCOPED_TRACE(b.name);
    EXPECT_NE(std::string(b.name), "");
    EXPECT_LE(b.min, b.fallback);
    EXPECT_LE(b.fallback, b.max);
  }
  // A codebook file holds what the trainer's largest table keeps before it
  // is full.
  EXPECT_EQ(kMaxCodebookNeurons, static_cast<std::size_t>(kMaxTable - 1));
}

TEST(LimitsTest, RangesAreWrittenAsPeopleWriteThem) {
  EXPECT_EQ(LimitRangeText(Limit::kAlfa), "0 .. 1");
  EXPECT_EQ(LimitRangeText(Limit::kR0), "0 .. 2");
  // %g alone would give 2.68435e+08 here; whole bounds are printed with %lld instead.
  EXPECT_EQ(LimitRangeText(Limit::kPixels), "1 .. 268435456");
  EXPECT_EQ(LimitRangeText(Limit::kCodebookNeurons), "1 .. 65535");
}

}  // namespace

#include "codebook/normalize.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

struct Case {
  std::uint16_t raw[4];
  std::uint16_t augmented;
  float expected[5];
  float tolerance;  // 0: exact
};

TEST(NormalizeX, KnownWindows) {
  const Case cases[] = {
      // All black: the augmented component alone, exactly 1.
      {{0, 0, 0, 0}, 512, {0, 0, 0, 0, 1}, 0},
      // The brightest grey level.
      {{252, 252, 252, 252},
       90,
       {0.4922138f, 0.4922138f, 0.4922138f, 0.4922138f, 0.1757906f},
       6e-8f},
      {{400, 0, 0, 0}, 319, {0.7818213f, 0, 0, 0, 0.6235025f}, 6e-8f},
      // The largest window whose radicand is still 0.
      {{256, 256, 256, 256}, 0, {0.5f, 0.5f, 0.5f, 0.5f, 0}, 0},
      // Too bright (colour indices above 63): augmented component 0 and the
      // vector divided by its own length, 520 and 2040 and 1020 here.
      {{260, 260, 260, 260}, 0, {0.5f, 0.5f, 0.5f, 0.5f, 0}, 0},
      {{1020, 1020, 1020, 1020}, 0, {0.5f, 0.5f, 0.5f, 0.5f, 0}, 0},
      {{1020, 0, 0, 0}, 0, {1, 0, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.raw[0] << " " << c.raw[1] << " " << c.raw[2] << " " << c.raw[3]);
    // x[4] holds garbage on entry: only x[0..3] are raw components.
    std::uint16_t x[5] = {c.raw[0], c.raw[1], c.raw[2], c.raw[3], 999};
    float X[5];
    Normaliza_X(x, X, 4);
    EXPECT_EQ(x[4], c.augmented);
    for (int i = 0; i < 5; ++i) {
      if (c.tolerance == 0) {
        EXPECT_EQ(X[i], c.expected[i]) << i;
      } else {
        EXPECT_NEAR(X[i], c.expected[i], c.tolerance) << i;
      }
    }
  }
}

// The worked example, to the bit: Mod_X is 511.25335693359375 as a float.
TEST(NormalizeX, WorkedExampleToTheBit) {
  std::uint16_t x[5] = {252, 0, 128, 4, 0};
  float X[5];
  Normaliza_X(x, X, 4);
  EXPECT_EQ(x[4], 426);
  const std::uint32_t expected[5] = {0x3EFC5E37, 0x00000000, 0x3E802FDB, 0x3C002FDB, 0x3F554FA2};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(std::bit_cast<std::uint32_t>(X[i]), expected[i]) << i;
  EXPECT_EQ(X[0], static_cast<float>(252.0 / 511.25335693359375));
}

// Every window of colour indices gives finite components whose length is
// 1 up to rounding, bright or not.
TEST(NormalizeX, EveryPixelLevelGivesAFiniteUnitVector) {
  for (int a = 0; a < 256; a += 5) {
    for (int b = 0; b < 256; b += 7) {
      std::uint16_t x[5] = {static_cast<std::uint16_t>(4 * a), static_cast<std::uint16_t>(4 * b),
                            static_cast<std::uint16_t>(4 * ((a + b) % 256)),
                            static_cast<std::uint16_t>(4 * (255 - a)), 0};
      float X[5];
      Normaliza_X(x, X, 4);
      double l = 0;
      for (float v : X) {
        ASSERT_TRUE(std::isfinite(v));
        l += double(v) * v;
      }
      EXPECT_NEAR(l, 1.0, 1e-6) << a << " " << b;
    }
  }
}

// The row kernels give Normaliza_X's vectors bit for bit: every grey
// window there is (64^4, in rows of 64 windows, so that every lane of the
// AVX2 kernel and its scalar tail see each level), and a large random
// sample of windows of colour indices up to 255.
TEST(NormalizeWindows, RowKernelsMatchNormalizaXBitForBit) {
  if (!NormalizeWindowsAvx2Available()) GTEST_SKIP() << "no AVX2 on this CPU";
  std::vector<std::uint16_t> raw(4 * 61);
  std::vector<float> want(5 * 61), got(5 * 61);
  auto compare = [&](int n) {
    NormalizeWindowsScalar(raw.data(), n, want.data());
    NormalizeWindowsAvx2(raw.data(), n, got.data());
    return std::memcmp(want.data(), got.data(), 5 * sizeof(float) * static_cast<size_t>(n)) == 0;
  };
  long mismatched_rows = 0;
  for (int a = 0; a < 64; ++a) {
    for (int b = 0; b < 64; ++b) {
      for (int c = 0; c < 64; ++c) {
        // 61 windows a row (7 groups of 8 and a tail of 5): d = 0..60,
        // then the rest of d in a second row.
        for (int start : {0, 61}) {
          const int n = start == 0 ? 61 : 3;
          for (int k = 0; k < n; ++k) {
            const int d = start + k;
            const std::uint16_t w[4] = {
                static_cast<std::uint16_t>(4 * a), static_cast<std::uint16_t>(4 * b),
                static_cast<std::uint16_t>(4 * c), static_cast<std::uint16_t>(4 * d)};
            std::memcpy(&raw[4 * static_cast<size_t>(k)], w, sizeof w);
          }
          if (!compare(n)) ++mismatched_rows;
        }
      }
    }
  }
  EXPECT_EQ(mismatched_rows, 0);
  std::mt19937 g(255);
  for (int round = 0; round < 20000; ++round) {
    for (std::uint16_t& v : raw) v = static_cast<std::uint16_t>(4 * (g() % 256));
    ASSERT_TRUE(compare(61)) << "round " << round;
  }
}

}  // namespace

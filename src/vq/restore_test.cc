#include "vq/restore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/dac.h"
#include "support/restore_reference.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// 8-bit noise over the whole range: every difference a tap can see.
Bytes Noise(int width, int height, unsigned seed) {
  std::mt19937 random(seed);
  Bytes v(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (std::uint8_t& x : v) x = static_cast<std::uint8_t>(random() % 256);
  return v;
}

RestoreFilter RandomFilter(unsigned seed, int spread) {
  std::mt19937 random(seed);
  RestoreFilter f;
  for (auto& phase : f.weight)
    for (std::int16_t& w : phase)
      w = static_cast<std::int16_t>(static_cast<int>(random() % (2 * spread + 1)) - spread);
  return f;
}

RestoreFilter Constant(int weight) {
  RestoreFilter f;
  for (auto& phase : f.weight) phase.fill(static_cast<std::int16_t>(weight));
  return f;
}

TEST(RestoreTest, FastPathBandsAndThreadsGiveThePlainLoops) {
  // Widths one either side of the fast path's 16 pixels and twice that,
  // and the narrowest; heights one either side of a band and two, and
  // the shortest. Weights small, at the limit of either sign (every pixel
  // held to 0 or 255) and mixed.
  const RestoreFilter filters[] = {RandomFilter(1, 40), RandomFilter(2, kRestoreLimit),
                                   Constant(kRestoreLimit), Constant(-kRestoreLimit)};
  for (const int height : {1, 2, 3, 5, kRestoreBandRows - 1, kRestoreBandRows, kRestoreBandRows + 1,
                           2 * kRestoreBandRows + 1}) {
    for (const int width : {1, 2, 3, 15, 16, 17, 31, 32, 33}) {
      const Bytes in = Noise(width, height, static_cast<unsigned>(width * 1000 + height));
      for (std::size_t f = 0; f < std::size(filters); ++f) {
        const Bytes want = RestoreReference(in, width, height, filters[f]);
        for (const int threads : {1, 3}) {
          Bytes got = in;
          Restore(got, width, height, filters[f], threads);
          ASSERT_EQ(got, want) << width << " x " << height << ", filter " << f << ", " << threads
                               << " threads";
        }
      }
    }
  }
}

TEST(RestoreTest, BlocksRoundTripEveryWeight) {
  RestoreFilter ramp;  // every weight from -511 to +511 by 13
  int next = -kRestoreLimit;
  for (auto& phase : ramp.weight)
    for (std::int16_t& w : phase) {
      w = static_cast<std::int16_t>(next);
      next = std::min(kRestoreLimit, next + 13);
    }
  const RestoreFilter cases[] = {RestoreFilter{}, Constant(kRestoreLimit), Constant(-kRestoreLimit),
                                 ramp, RandomFilter(3, 60)};
  for (std::size_t c = 0; c < std::size(cases); ++c) {
    Bytes block = {0xAA};  // appended after what is there
    AppendRestoreBlock(cases[c], &block);
    ASSERT_EQ(block.size(), 1 + RestoreBlockBytes(cases[c])) << c;
    block.insert(block.end(), {1, 2, 3});  // the slices that follow
    RestoreFilter got;
    std::size_t length = 0;
    const Status s = ReadRestoreBlock(std::span(block).subspan(1), &got, &length);
    ASSERT_TRUE(s.ok()) << c << ": " << s.message();
    EXPECT_EQ(got, cases[c]) << c;
    EXPECT_EQ(length, RestoreBlockBytes(cases[c])) << c;
  }
  // Small weights take a few bits each: the block is compact.
  EXPECT_LE(RestoreBlockBytes(RandomFilter(4, 30)), 4u + 80u * 8u / 8u);
}

TEST(RestoreTest, DamagedBlocksAreRefused) {
  const RestoreFilter filter = RandomFilter(5, 50);
  Bytes good;
  AppendRestoreBlock(filter, &good);
  // A block whose codes end inside their last byte, for a padding bit.
  RestoreFilter odd = filter;
  Bytes padded;
  for (int w = 0; w < 40; ++w) {
    odd.weight[0][0] = static_cast<std::int16_t>(w);
    padded.clear();
    AppendRestoreBlock(odd, &padded);
    RestoreFilter back;
    std::size_t n = 0;
    padded.back() = static_cast<std::uint8_t>(padded.back() | 1);
    if (!ReadRestoreBlock(padded, &back, &n).ok()) break;
  }
  const auto with = [&](auto change) {
    Bytes b = good;
    change(b);
    return b;
  };
  const auto wide = [](int weight) {
    RestoreFilter f;
    f.weight[2][7] = static_cast<std::int16_t>(weight);
    Bytes b;
    AppendRestoreBlock(f, &b);
    return b;
  };
  const struct {
    const char* what;
    Bytes bytes;
    const char* says;
  } cases[] = {
      {"no bytes", {}, "torn"},
      {"three bytes", Bytes(good.begin(), good.begin() + 3), "torn"},
      {"cut a byte short", Bytes(good.begin(), good.end() - 1), "torn"},
      {"its length short of its head", with([](Bytes& b) { b[0] = 3, b[1] = 0; }), "torn"},
      {"its length short of its codes",
       with([](Bytes& b) { b[0] = static_cast<std::uint8_t>(b[0] - 1); }), "torn"},
      {"another form", with([](Bytes& b) { b[2] = 1; }), "form 1"},
      {"an order past 9", with([](Bytes& b) { b[3] = 10; }), "order 10"},
      {"a byte past its codes", with([](Bytes& b) {
         b.push_back(0);
         b[0] = static_cast<std::uint8_t>(b[0] + 1);
       }),
       "past"},
      {"a weight of +512", wide(kRestoreLimit + 1), "512"},
      {"a weight of -512", wide(-kRestoreLimit - 1), "-512"},
      {"a run of zeros no weight has", with([](Bytes& b) { std::fill(b.begin() + 4, b.end(), 0); }),
       "past"},
      {"a padding bit set", padded, "bits set"},
  };
  for (const auto& c : cases) {
    RestoreFilter got = Constant(7);
    std::size_t length = 99;
    const Status s = ReadRestoreBlock(c.bytes, &got, &length);
    EXPECT_EQ(s.code(), StatusCode::kDamaged) << c.what;
    EXPECT_NE(s.message().find(c.says), std::string::npos) << c.what << ": " << s.message();
    EXPECT_EQ(got, Constant(7)) << c.what;
    EXPECT_EQ(length, 99u) << c.what;
  }
}

// Each phase's equations summed in 64 bits, a pixel at a time.
std::array<RestoreEquations, kRestorePhases> PlainEquations(const Bytes& original,
                                                            const Bytes& decoded, int width,
                                                            int height, int step) {
  const auto at = [&](int x, int y) {
    return static_cast<std::int64_t>(
        decoded[static_cast<std::size_t>(std::clamp(y, 0, height - 1)) *
                    static_cast<std::size_t>(width) +
                static_cast<std::size_t>(std::clamp(x, 0, width - 1))]);
  };
  std::array<RestoreEquations, kRestorePhases> eq{};
  for (int y = 0; y < height; ++y) {
    if (y / 2 % step != 0) continue;
    for (int x = 0; x < width; ++x) {
      RestoreEquations& e = eq[static_cast<std::size_t>(y % 2 * 2 + x % 2)];
      std::array<std::int64_t, kRestoreTaps> d;
      for (std::size_t i = 0; i < kRestoreTaps; ++i)
        d[i] = at(x + kRestoreShape[i].dx, y + kRestoreShape[i].dy) - at(x, y);
      const std::int64_t err =
          original[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                   static_cast<std::size_t>(x)] -
          at(x, y);
      std::size_t pair = 0;
      for (std::size_t i = 0; i < kRestoreTaps; ++i) {
        for (std::size_t j = i; j < kRestoreTaps; ++j) e.dd[pair++] += d[i] * d[j];
        e.de[i] += d[i] * err;
      }
    }
  }
  return eq;
}

TEST(RestoreTest, EquationsAreExactOverBandsRowStepsAndLongRows) {
  // Heights one either side of a band; widths one either side of the
  // 32-bit sums' 16384 columns a phase, and one where full-range
  // differences would overflow them (33026 columns a phase); steps 1 to 3.
  const struct {
    int width, height, step;
  } cases[] = {{7, kRestoreBandRows - 1, 1},
               {7, kRestoreBandRows, 1},
               {7, kRestoreBandRows + 1, 1},
               {9, 2 * kRestoreBandRows + 1, 2},
               {9, 13, 3},
               {1, 4, 1},
               {2 * 16384 - 1, 2, 1},
               {2 * 16384 + 1, 2, 1},
               {2 * 33030, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", step " +
                 std::to_string(c.step));
    Bytes decoded(static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height));
    // Columns of 0 and 255: every difference across is full-range.
    for (std::size_t i = 0; i < decoded.size(); ++i)
      decoded[i] = (i % static_cast<std::size_t>(c.width)) % 2 == 0 ? 0 : 255;
    if (c.width < 100) decoded = Noise(c.width, c.height, 7);
    const Bytes original = Noise(c.width, c.height, 8);
    const auto want = PlainEquations(original, decoded, c.width, c.height, c.step);
    for (const int threads : {1, 4})
      EXPECT_EQ(RestoreFitEquations(original, decoded, c.width, c.height, c.step, threads), want);
  }
  EXPECT_EQ(RestoreFitStep(kRestoreFitPixels), 1);
  EXPECT_EQ(RestoreFitStep(kRestoreFitPixels + 1), 2);
  EXPECT_EQ(RestoreFitStep(2 * kRestoreFitPixels + 1), 3);
}

// A soft 8-bit surface and its codebook-like decoding: the 64 levels
// shown in 8 bits, so that the picture's values between them are lost.
struct Smooth {
  int width, height;
  Bytes original, decoded;
  explicit Smooth(int w = 96, int h = 70) : width(w), height(h) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const int v = 60 + x % 120 + y / 2 % 64 + (x * y) % 7;
        original.push_back(static_cast<std::uint8_t>(v));
        decoded.push_back(DacTo8Bit(v >> 2));
      }
    }
  }
};

std::uint64_t SquaredError(const Bytes& a, const Bytes& b) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int e = a[i] - b[i];
    sum += static_cast<std::uint64_t>(e * e);
  }
  return sum;
}

TEST(RestoreTest, ChoiceSendsTheFilterOnlyWhenItPays) {
  const Smooth s;
  const std::optional<RestoreFilter> chosen =
      ChooseRestore(s.original, s.decoded, s.width, s.height, 0, 1);
  ASSERT_TRUE(chosen.has_value());
  Bytes filtered = s.decoded;
  Restore(filtered, s.width, s.height, *chosen, 1);
  const std::uint64_t before = SquaredError(s.original, s.decoded),
                      after = SquaredError(s.original, filtered);
  EXPECT_LT(after, before * 9 / 10);
  EXPECT_EQ(ChooseRestore(s.original, s.decoded, s.width, s.height, 0, 4), chosen);
  // The gain in the choice's units (a sixteenth of the 8-bit squared
  // error) against lambda x the block's bits: with lambda x bits half a
  // unit of the 8-bit error below the gain the filter pays, half a unit
  // above it it does not, so the errors weighed are exactly the plain
  // sums (whole numbers). They are summed over bands
  // of rows and chunks of 2^18 pixels: heights either side of a band's
  // edge, and sizes either side of a chunk's.
  struct Size {
    int width, height;
  };
  for (const Size size :
       {Size{96, 70}, Size{96, kRestoreBandRows - 1}, Size{96, kRestoreBandRows},
        Size{96, kRestoreBandRows + 1}, Size{511, 513}, Size{512, 512}, Size{481, 545}}) {
    SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
    const Smooth t(size.width, size.height);
    const std::optional<RestoreFilter> filter =
        ChooseRestore(t.original, t.decoded, t.width, t.height, 0, 4);
    ASSERT_TRUE(filter.has_value());
    const std::uint64_t gained =
        SquaredError(t.original, t.decoded) -
        SquaredError(t.original, RestoreReference(t.decoded, t.width, t.height, *filter));
    const double bits = 8.0 * static_cast<double>(RestoreBlockBytes(*filter));
    auto lambda = [&](double squared) {
      return (static_cast<double>(gained) + squared) / 16 / bits;
    };
    EXPECT_EQ(ChooseRestore(t.original, t.decoded, t.width, t.height, lambda(-0.5), 4), filter);
    EXPECT_EQ(ChooseRestore(t.original, t.decoded, t.width, t.height, lambda(0.5), 4),
              std::nullopt);
  }
  // Nothing to mend, and a flat picture (no equations to solve): none.
  EXPECT_EQ(ChooseRestore(s.original, s.original, s.width, s.height, 0, 1), std::nullopt);
  const Bytes flat(s.original.size(), 77);
  EXPECT_EQ(ChooseRestore(s.original, flat, s.width, s.height, 0, 1), std::nullopt);
}

}  // namespace

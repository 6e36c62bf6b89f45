#include "codec/range_coder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// Bits drawn with the given chance of a 1, coded over `models` models
// chosen by position, and decoded back.
struct Case {
  const char* name;
  int bits;
  double one;
  int models;
};

TEST(RangeCoderTest, DecodesWhatItCodedAndReadsExactlyItsBytes) {
  const Case cases[] = {
      {"nothing", 0, 0.5, 1},           {"one bit", 1, 0.5, 1},     {"fair", 10000, 0.5, 1},
      {"all zeros", 100000, 0, 1},      {"all ones", 100000, 1, 1}, {"rare ones", 50000, 0.001, 3},
      {"many models", 50000, 0.3, 257},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(7);
    std::bernoulli_distribution draw(c.one);
    std::vector<int> bits;
    for (int i = 0; i < c.bits; ++i) bits.push_back(draw(random) ? 1 : 0);
    std::vector<BitModel> models(static_cast<std::size_t>(c.models));
    RangeEncoder encoder;
    for (int i = 0; i < c.bits; ++i)
      encoder.Bit(models[static_cast<std::size_t>(i % c.models)],
                  bits[static_cast<std::size_t>(i)]);
    const std::vector<std::uint8_t> bytes = encoder.Finish();

    std::vector<BitModel> again(static_cast<std::size_t>(c.models));
    RangeDecoder decoder(bytes);
    for (int i = 0; i < c.bits; ++i) {
      ASSERT_EQ(decoder.Bit(again[static_cast<std::size_t>(i % c.models)]),
                bits[static_cast<std::size_t>(i)])
          << i;
    }
    EXPECT_TRUE(decoder.ReadExactly());
    if (c.one == 0 || c.one == 1) {
      EXPECT_LT(bytes.size(), 64u);  // the models learn a constant bit
    }
  }
}

TEST(RangeCoderTest, CarriesThroughRunsOfFfBytes) {
  // Bits that keep the low end just under a carry: long runs of 0xFF
  // bytes held back, then carried into.
  for (int seed = 0; seed < 20; ++seed) {
    std::mt19937 random(static_cast<unsigned>(seed));
    std::vector<int> bits;
    for (int i = 0; i < 20000; ++i)
      bits.push_back(i % 97 < 90 ? 1 : static_cast<int>(random() & 1));
    BitModel model;
    RangeEncoder encoder;
    for (int b : bits) encoder.Bit(model, b);
    const std::vector<std::uint8_t> bytes = encoder.Finish();
    BitModel again;
    RangeDecoder decoder(bytes);
    for (std::size_t i = 0; i < bits.size(); ++i) ASSERT_EQ(decoder.Bit(again), bits[i]) << i;
    EXPECT_TRUE(decoder.ReadExactly());
  }
}

TEST(RangeCoderTest, ShortOrLongInputIsNoExactRead) {
  BitModel model;
  RangeEncoder encoder;
  for (int i = 0; i < 1000; ++i) encoder.Bit(model, i % 3 == 0);
  std::vector<std::uint8_t> bytes = encoder.Finish();
  for (int change : {-1, 1}) {
    std::vector<std::uint8_t> other = bytes;
    if (change < 0) {
      other.pop_back();
    } else {
      other.push_back(0);
    }
    BitModel again;
    RangeDecoder decoder(other);
    for (int i = 0; i < 1000; ++i) decoder.Bit(again);
    EXPECT_FALSE(decoder.ReadExactly()) << change;
  }
}

// A model moves by 65536 / (n + 1.5) of the way to each bit, rounded
// toward zero, n its bits seen held at 60, its chance held to 64 .. 65472:
// the plain sum beside the model, over runs that reach the extremes, the
// limit and everything between.
TEST(RangeCoderTest, AModelMovesByItsRoundedStep) {
  std::mt19937 random(3);
  for (const double one : {0.0, 1.0, 0.5, 0.02, 0.98}) {
    SCOPED_TRACE(one);
    std::bernoulli_distribution draw(one);
    BitModel model;
    std::int64_t zero = 32768;
    for (int n = 0; n < 20000; ++n) {
      const int bit = draw(random) ? 1 : 0;
      const std::int64_t rate = 131072 / (2 * std::min(n, kBitModelLimit) + 3);
      zero = std::clamp<std::int64_t>(zero + ((bit != 0 ? 0 : 65536) - zero) * rate / 65536, 64,
                                      65472);
      model.Update(bit);
      ASSERT_EQ(model.zero(), zero) << n;
    }
  }
}

// A model's cost for each bit is -log2 of the chance it gives it, to
// within the table's step, at every chance a model reaches (driven to
// each by runs of one bit), the extremes among them; the counter sums the
// costs and leaves the model as it was.
TEST(RangeCoderTest, BitCostIsMinusLog2OfTheChance) {
  const struct {
    const char* name;
    int zeros, ones;  // bits seen, zeros first
  } cases[] = {
      {"new", 0, 0},         {"one zero", 1, 0},   {"one one", 0, 1}, {"mostly zeros", 40, 3},
      {"all zeros", 500, 0}, {"all ones", 0, 500}, {"even", 30, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BitModel model;
    for (int i = 0; i < c.zeros; ++i) model.Update(0);
    for (int i = 0; i < c.ones; ++i) model.Update(1);
    const double zero = model.zero() / 65536.0;
    for (int bit : {0, 1}) {
      const double bits = -std::log2(bit == 0 ? zero : 1 - zero);
      EXPECT_NEAR(BitCost(model, bit) / 65536.0, bits, 0.006) << bit << " at " << model.zero();
      EXPECT_LE(BitCost(model, bit), 10u << 16);
    }
    const std::uint32_t before = model.zero();
    CostCounter counter;
    counter.Bit(model, 0);
    counter.Bit(model, 1);
    counter.Bit(model, 1);
    EXPECT_EQ(counter.cost(), BitCost(model, 0) + 2 * BitCost(model, 1));
    EXPECT_EQ(model.zero(), before);
  }
}

}  // namespace

#include "codec/range_coder.h"

#include <gtest/gtest.h>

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

}  // namespace

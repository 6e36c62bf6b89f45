// An adaptive binary range coder in integer arithmetic only: the same
// bits, models and bytes on every machine and in every build.
//
// Each bit is coded with a BitModel, the probability (in 1/65536) that the
// bit is 0, which the bit then moves towards itself: by 1 / (n + 1.5) for
// the model's n-th bit, n held at kBitModelLimit, so that a new context
// learns fast and an old one stays steady. The coder keeps a 32-bit range
// and a 33-bit low end with a carry, as LZMA's does; its first output byte,
// always 0, is left out of the stream.
#ifndef CBGEN_CODEC_RANGE_CODER_H_
#define CBGEN_CODEC_RANGE_CODER_H_

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

inline constexpr int kBitModelLimit = 60;

// 65536 / (n + 1.5), rounded down: the step of a model's n-th update.
inline constexpr std::array<std::int32_t, kBitModelLimit + 1> kBitModelRates = [] {
  std::array<std::int32_t, kBitModelLimit + 1> r{};
  for (int n = 0; n <= kBitModelLimit; ++n) r[static_cast<std::size_t>(n)] = 131072 / (2 * n + 3);
  return r;
}();

class BitModel {
 public:
  std::uint32_t zero() const { return zero_; }  // 64 .. 65472
  // Moves the chance of a 0 towards `bit` (0 or 1) by the model's step,
  // rounded toward the chance it moves from, without a branch on the bit.
  void Update(int bit) {
    const std::uint32_t p = zero_;
    const std::uint32_t one = 0u - static_cast<std::uint32_t>(bit);  // all ones for a 1
    // The way to go (p for a 1, 65536 - p for a 0), its part (below 2^32:
    // at most 65472 x 43690) rounded down, and taken off p for a 1.
    const std::uint32_t way = (65536 - p) + ((2 * p - 65536) & one);
    const std::uint32_t step = way * static_cast<std::uint32_t>(kBitModelRates[seen_]) >> 16;
    const auto next = static_cast<std::int32_t>(p + ((step ^ one) - one));
    zero_ = static_cast<std::uint16_t>(std::clamp(next, kMinZero, kMaxZero));
    seen_ = static_cast<std::uint8_t>(seen_ + (seen_ < kBitModelLimit ? 1 : 0));
  }

 private:
  static constexpr std::int32_t kMinZero = 64, kMaxZero = 65536 - 64;
  std::uint16_t zero_ = 32768;
  std::uint8_t seen_ = 0;
};

// What coding `bit` with `model` costs, in 1/65536 bits: -log2 of the
// chance the model gives it, the chance taken to 8 bits under its top one
// and looked up in a table made with integers only, so that every machine
// and build gives the same costs. At most 10 bits (a chance of 64/65536).
std::uint32_t BitCost(const BitModel& model, int bit);

// A coder that codes nothing: it adds up what each bit would cost
// (BitCost), and leaves the models as they are.
class CostCounter {
 public:
  int Bit(BitModel& model, int bit) {
    cost_ += BitCost(model, bit);
    return bit;
  }
  std::uint32_t cost() const { return cost_; }

 private:
  std::uint32_t cost_ = 0;
};

// 1 - log2(1 + (m + 1/2) / 256) in 1/65536 bits, m = 0 .. 255: what a
// chance of 2^k x (1 + m / 256) costs beyond 15 - k bits.
extern const std::array<std::uint32_t, 256> kMantissaCost;

inline std::uint32_t BitCost(const BitModel& model, int bit) {
  const std::uint32_t chance = bit != 0 ? 65536 - model.zero() : model.zero();  // 64 .. 65472
  const int k = std::bit_width(chance) - 1;                                     // 6 .. 15
  const std::uint32_t m = (k >= 8 ? chance >> (k - 8) : chance << (8 - k)) & 0xFFu;
  return (static_cast<std::uint32_t>(15 - k) << 16) + kMantissaCost[m];
}

// The range is kept at 2^24 or more between bits.
inline constexpr std::uint32_t kRangeTop = 1u << 24;

class RangeEncoder {
 public:
  // Codes `bit` (0 or 1) with `model`, which it updates; gives back `bit`.
  int Bit(BitModel& model, int bit) {
    const std::uint32_t bound = (range_ >> 16) * model.zero();
    const std::uint32_t one = 0u - static_cast<std::uint32_t>(bit);  // all ones for a 1
    low_ += bound & one;
    range_ = bound + ((range_ - 2 * bound) & one);  // range - bound for a 1
    model.Update(bit);
    while (range_ < kRangeTop) {
      range_ <<= 8;
      ShiftLow();
    }
    return bit;
  }
  // The stream: every bit coded so far, then enough bytes that the
  // decoder reads them back. The encoder is spent afterwards.
  std::vector<std::uint8_t> Finish();

 private:
  void ShiftLow();
  std::uint64_t low_ = 0;
  std::uint32_t range_ = 0xFFFFFFFFu;
  std::uint8_t cache_ = 0;
  std::uint64_t cache_size_ = 1;
  bool first_ = true;  // the first byte out is always 0 and is dropped
  std::vector<std::uint8_t> out_;
};

class RangeDecoder {
 public:
  // Reads `bytes` (not copied: they must outlive the decoder). Past their
  // end it reads zeros, so any bytes decode into some bits, never out of
  // bounds.
  explicit RangeDecoder(std::span<const std::uint8_t> bytes);
  // The next bit, decoded with `model`, which it updates. (`ignored` lets
  // one model's code serve the encoder and the decoder alike.)
  int Bit(BitModel& model, int /*ignored*/ = 0) {
    const std::uint32_t bound = (range_ >> 16) * model.zero();
    const int bit = code_ >= bound ? 1 : 0;
    const std::uint32_t one = 0u - static_cast<std::uint32_t>(bit);  // all ones for a 1
    code_ -= bound & one;
    range_ = bound + ((range_ - 2 * bound) & one);  // range - bound for a 1
    model.Update(bit);
    while (range_ < kRangeTop) {
      range_ <<= 8;
      code_ = code_ << 8 | Next();
    }
    return bit;
  }
  // Whether exactly the stream's bytes were read: true once every bit a
  // Finish()ed stream holds is decoded, false when bytes were left over or
  // zeros read past the end.
  bool ReadExactly() const { return overrun_ == 0 && at_ == bytes_.size(); }
  // Whether it has read zeros past the end: a stream Finish made never
  // does, so the bits decoded from here on are none of a coder's.
  bool Overran() const { return overrun_ > 0; }

 private:
  std::uint8_t Next() {
    if (at_ < bytes_.size()) return bytes_[at_++];
    ++overrun_;
    return 0;
  }
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0, overrun_ = 0;
  std::uint32_t range_ = 0xFFFFFFFFu;
  std::uint32_t code_ = 0;
};

#endif  // CBGEN_CODEC_RANGE_CODER_H_

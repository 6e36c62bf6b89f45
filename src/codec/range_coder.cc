#include "codec/range_coder.h"

#include <array>

namespace {

constexpr std::uint32_t kTop = 1u << 24;
constexpr int kMinZero = 64, kMaxZero = 65536 - 64;

// 65536 / (n + 1.5), rounded down: the step of a model's n-th update.
constexpr std::array<std::int32_t, kBitModelLimit + 1> kRates = [] {
  std::array<std::int32_t, kBitModelLimit + 1> r{};
  for (int n = 0; n <= kBitModelLimit; ++n) r[static_cast<std::size_t>(n)] = 131072 / (2 * n + 3);
  return r;
}();

// floor(log2(x) x 65536) for x >= 1, by squaring x brought to [1, 2)
// bit after bit: integers only.
constexpr std::uint32_t Log2Fixed(std::uint32_t x) {
  int k = 0;
  while ((x >> k) > 1) ++k;
  std::uint64_t y = static_cast<std::uint64_t>(x) << (31 - k);  // [2^31, 2^32): [1, 2)
  std::uint32_t log = static_cast<std::uint32_t>(k) << 16;
  for (int bit = 15; bit >= 0; --bit) {
    y = y * y >> 31;
    if (y >= std::uint64_t{1} << 32) {
      y >>= 1;
      log |= 1u << bit;
    }
  }
  return log;
}

}  // namespace

// log2(1 + (m + 1/2) / 256) = log2(513 + 2m) - 9.
const std::array<std::uint32_t, 256> kMantissaCost = [] {
  std::array<std::uint32_t, 256> c{};
  for (std::uint32_t m = 0; m < 256; ++m) c[m] = (10u << 16) - Log2Fixed(513 + 2 * m);
  return c;
}();

void BitModel::Update(int bit) {
  const std::int32_t target = bit != 0 ? 0 : 65536;
  const std::int32_t p = zero_;
  const std::int64_t step =
      static_cast<std::int64_t>(target - p) * kRates[seen_] / 65536;  // toward zero: symmetric
  std::int32_t next = p + static_cast<std::int32_t>(step);
  if (next < kMinZero) next = kMinZero;
  if (next > kMaxZero) next = kMaxZero;
  zero_ = static_cast<std::uint16_t>(next);
  if (seen_ < kBitModelLimit) ++seen_;
}

int RangeEncoder::Bit(BitModel& model, int bit) {
  const std::uint32_t bound = (range_ >> 16) * model.zero();
  if (bit == 0) {
    range_ = bound;
  } else {
    low_ += bound;
    range_ -= bound;
  }
  model.Update(bit);
  while (range_ < kTop) {
    range_ <<= 8;
    ShiftLow();
  }
  return bit;
}

void RangeEncoder::ShiftLow() {
  if (static_cast<std::uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
    const auto carry = static_cast<std::uint8_t>(low_ >> 32);
    std::uint8_t byte = cache_;
    do {
      if (!first_) out_.push_back(static_cast<std::uint8_t>(byte + carry));
      first_ = false;
      byte = 0xFF;
    } while (--cache_size_ != 0);
    cache_ = static_cast<std::uint8_t>(low_ >> 24);
  }
  ++cache_size_;
  low_ = (low_ & 0x00FFFFFFu) << 8;
}

std::vector<std::uint8_t> RangeEncoder::Finish() {
  for (int i = 0; i < 5; ++i) ShiftLow();
  return std::move(out_);
}

RangeDecoder::RangeDecoder(std::span<const std::uint8_t> bytes) : bytes_(bytes) {
  for (int i = 0; i < 4; ++i) code_ = code_ << 8 | Next();
}

std::uint8_t RangeDecoder::Next() {
  if (at_ < bytes_.size()) return bytes_[at_++];
  ++overrun_;
  return 0;
}

int RangeDecoder::Bit(BitModel& model, int /*ignored*/) {
  const std::uint32_t bound = (range_ >> 16) * model.zero();
  int bit;
  if (code_ < bound) {
    range_ = bound;
    bit = 0;
  } else {
    code_ -= bound;
    range_ -= bound;
    bit = 1;
  }
  model.Update(bit);
  while (range_ < kTop) {
    range_ <<= 8;
    code_ = code_ << 8 | Next();
  }
  return bit;
}

/*
 * Turns the encoder's low end into bytes, holding back those a carry could still change, and
 * primes the decoder with four bytes; integer logarithms fill the bit cost table.
 */
#include "codec/range_coder.h"

#include <array>

namespace {

// floor(log2(x) x 65536) for x >= 1, by squaring x brought to [1, 2)
// bit after bit: integers only.
constexpr std::uint32_t Log2Fixed(std::uint32_t x) {
  int k = 0;
  while ((x >> k) > 1) ++k;
  std::uint64_t y = static_cast<std::uint64_t>(x) << (31 - k);  // [2^31, 2^32): [1, 2)
  std::uint32_t log = static_cast<std::uint32_t>(k) << 16;
  for (int bit = 15; bit >= 0; --bit) {
    // y stays below 2^32, so its square fits in 64 bits.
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

void RangeEncoder::ShiftLow() {
  // From 0xFF000000 to 0xFFFFFFFF a later carry could still reach earlier bytes, so the top byte
  // only lengthens the run in cache_size_. A carry of 1 sends waiting 0xFF bytes out as 0x00.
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
  // Five shifts push out the cached byte and the four bytes of low_.
  for (int i = 0; i < 5; ++i) ShiftLow();
  return std::move(out_);
}

RangeDecoder::RangeDecoder(std::span<const std::uint8_t> bytes) : bytes_(bytes) {
  for (int i = 0; i < 4; ++i) code_ = code_ << 8 | Next();
}

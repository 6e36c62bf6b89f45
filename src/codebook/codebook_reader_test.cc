/*
 * Feeds ParseCodebook small byte strings built in memory, pinning the exact message for each size
 * or count mismatch and showing that an infinite weight is accepted.
 */
#include "codebook/codebook_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/status_assert.h"

namespace {

TEST(CodebookReaderTest, TheLayoutIsReadStrictly) {
  // The explicit 22 is needed because a constructor without a length would stop at the zero in the
  // second byte. The last four bytes are 0x3F800000, low byte first: 1.0f.
  const std::string one(
      "\x01\x00"
      "\x00\x00\x00\x00"
      "\x00\x00\x00\x00"
      "\x00\x00\x00\x00"
      "\x00\x00\x00\x00"
      "\x00\x00\x80\x3F",
      22);
  std::string two_counted = one, longer = one;
  // Only the count's low byte changes, so 2 + 20 * 2 = 42 bytes are called for while 22 are there.
  two_counted[0] = '\x02';
  longer.push_back('x');
  const struct {
    const char* name;
    std::string bytes;
    const char* error;  // null: read
  } cases[] = {
      {"one neuron", one, nullptr},
      {"empty", "", "too short for a codebook (0 bytes)"},
      {"one byte", "\x01", "too short for a codebook (1 bytes)"},
      {"count 0", std::string("\x00\x00", 2), "holds no neuron (count 0)"},
      {"a byte short", one.substr(0, 21), "is 21 bytes, but its count 1 makes 22"},
      {"a byte more", longer, "is 23 bytes, but its count 1 makes 22"},
      {"count past the records", two_counted, "is 22 bytes, but its count 2 makes 42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Neuron> W;
    const Status s =
        ParseCodebook({reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()}, &W);
    EXPECT_EQ(s.ok(), c.error == nullptr);
    if (c.error != nullptr) {
      EXPECT_EQ(s.message(), c.error);
      EXPECT_EQ(s.code(), StatusCode::kDamaged);
    }
  }
  std::vector<Neuron> W;
  std::string inf = one;
  // Bytes 2 to 5 hold the first weight, W[0][0]; low byte first they make 0x7F800000.
  inf[2] = inf[3] = '\0', inf[4] = '\x80', inf[5] = '\x7F';  // +infinity
  ASSERT_TRUE(
      IsOk(ParseCodebook({reinterpret_cast<const std::uint8_t*>(inf.data()), inf.size()}, &W)));
  EXPECT_TRUE(std::isinf(W[0][0])) << "kept as it is";
}

}  // namespace

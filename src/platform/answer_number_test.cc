#include "platform/answer_number.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/console.h"

namespace {

const std::string kLong = "0." + std::string(62, '0') + "1";  // 65 characters

struct Text {
  std::string text;
  std::optional<float> value;  // empty: refused
};

const Text kTexts[] = {
    {"0.05", 0.05f},
    {"0,05", 0.05f},
    {"  0.1 \t", 0.1f},
    {"-0.1e-1", -0.01f},
    {"+2", 2.0f},
    {".5", 0.5f},
    {"5.", 5.0f},
    {"1E2", 100.0f},
    {"1e", 1.0f},  // the letter is taken, the number is 1
    {"1e-40", 1e-40f},
    {"", std::nullopt},
    {"  ", std::nullopt},
    {"x", std::nullopt},
    {".", std::nullopt},
    {"-", std::nullopt},
    {"nan", std::nullopt},
    {"inf", std::nullopt},
    {"1e39", std::nullopt},
    {"0x0.1p0", std::nullopt},  // 0, then "x0.1p0"
    {"0x10", std::nullopt},
    {"0,05,1", std::nullopt},
    {"0.05 0.1", std::nullopt},
    {"1.2.3", std::nullopt},
    {"--1", std::nullopt},
    {"1e+-2", std::nullopt},
    {kLong, std::nullopt},
};

TEST(AnswerNumberTest, ATextIsOneNumberOrRefused) {
  for (const Text& t : kTexts) {
    const std::optional<float> v = ParseAnswer(t.text);
    ASSERT_EQ(v.has_value(), t.value.has_value()) << '"' << t.text << '"';
    if (v) {
      EXPECT_EQ(*v, *t.value) << t.text;
    }
  }
}

// A weight of the rate is read as a double, the whole text, and only a
// finite one not below 0.
TEST(AnswerNumberTest, ALambdaIsOneFiniteNumberNotBelowZero) {
  const struct {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"0", 0.0},
      {"4", 4.0},
      {"0.3", 0.3},
      {"1e3", 1000.0},
      {"-0", -0.0},
      {"-1", std::nullopt},
      {"-1e-300", std::nullopt},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
      {"1e400", std::nullopt},
      {"", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"2,5", std::nullopt},
      {"0x10", std::nullopt},
      {"two", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<double> v = ParseLambda(c.text);
    ASSERT_EQ(v.has_value(), c.value.has_value()) << '"' << c.text << '"';
    if (v) {
      EXPECT_EQ(*v, *c.value) << c.text;
    }
  }
}

// The console's reads of `input`, each the float, "no" (not a number) or
// "end", until the end.
std::vector<std::string> ConsoleReads(const std::string& input) {
  // The process's own file: other runs of the suite share the folder.
  const std::string path = ::testing::TempDir() + "answer_number_input_" + std::to_string(getpid());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(input.data(), 1, input.size(), f);
  std::fclose(f);
  EXPECT_NE(std::freopen(path.c_str(), "rb", stdin), nullptr);
  std::vector<std::string> reads;
  for (;;) {
    float v = 0;
    const FloatRead r = ConsoleReadFloat(&v);
    if (r == FloatRead::kEndOfInput) break;
    char text[32] = "no";
    if (r == FloatRead::kOk) std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
    reads.emplace_back(text);
  }
  std::remove(path.c_str());
  return reads;
}

TEST(AnswerNumberTest, TheConsoleReadsAnswersAsTheTextsAreRead) {
  struct Dialogue {
    std::string input;
    std::vector<std::string> reads;
  } dialogues[] = {
      {"0.05\n0.1\n", {"0.0500000007", "0.100000001"}},
      {"0.05 0.1\n", {"0.0500000007", "0.100000001"}},
      {"0x0.1p0\n0.2\n", {"0", "no", "0.200000003"}},
      {"0,05,1\n7\n", {"no", "7"}},
      {"abc\nnan\n1e\n", {"no", "no", "1"}},
      {"1e39 5\n-0,5", {"no", "-0.5"}},
      {kLong + " 3\n4\n", {"no", "4"}},
      {"", {}},
  };
  for (const Dialogue& d : dialogues) EXPECT_EQ(ConsoleReads(d.input), d.reads) << d.input;
  // Every text the parser takes alone is what the console reads of it.
  for (const Text& t : kTexts) {
    const std::vector<std::string> reads = ConsoleReads(t.text + "\n");
    if (!t.value) continue;
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(*t.value));
    EXPECT_EQ(reads, std::vector<std::string>{text}) << t.text;
  }
}

}  // namespace

/*
 * Runs ReadList over a table of lists it takes and a table of lists it refuses, each row pairing a
 * text with a rule from AnswerNumbers or WholeNumbers, or with the local kWeights. Accepted rows
 * compare the texts that come out, and one more range checks a generated number. Refused rows
 * compare the exact message, the status category and the size of the caller's vector.
 */
#include "platform/value_list.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/answer_number.h"

namespace {

// Numbers 0 or more, as the weights of the rate are.
const ListRule kWeights = {[](const std::string& text, double* value) {
  // Only read is given to kWeights, so `fractions` stays false and a 0 before a comma is a value:
  // "0,1,2,4" is four weights, while alfa refuses "0,1".
  const std::optional<double> v = ParseLambda(text);
  if (!v) return Status::BadArgument("\"" + text + "\" is no weight");
  *value = *v;
  return Status();
}};

// Drops the numbers, so that a row of the table needs to list texts alone.
std::vector<std::string> Texts(const std::vector<ListValue>& values) {
  std::vector<std::string> texts;
  texts.reserve(values.size());
  for (const ListValue& v : values) texts.push_back(v.text);
  return texts;
}

TEST(ValueListTest, ReadsValuesAndRanges) {
  // The rows hold pointers to these rules, so the rules are named objects that live as long as the
  // table.
  const ListRule alfa = AnswerNumbers(1), r0 = AnswerNumbers(2),
                 quality = WholeNumbers(1, 100, "q");
  const struct {
    const char* list;
    const ListRule* rule;
    std::vector<std::string> texts;
  } cases[] = {
      {"0.05", &alfa, {"0.05"}},
      {" 0.05 ,0.1 ", &alfa, {"0.05", "0.1"}},
      {"0.1 : 0.3 : 3", &alfa, {"0.1", "0.2", "0.3"}},
      {"0.3:0.1:2", &alfa, {"0.3", "0.1"}},
      // Whole lists of digits: no comma in them looks like a decimal one.
      {"1,2,4", &kWeights, {"1", "2", "4"}},
      {"0,1,2,4", &kWeights, {"0", "1", "2", "4"}},
      {"0,5,10", &kWeights, {"0", "5", "10"}},
      {"2,1,0", &r0, {"2", "1", "0"}},
      {"10:90:5", &quality, {"10", "30", "50", "70", "90"}},
      {"1:10:4", &quality, {"1", "4", "7", "10"}},
      {"25,50,75,90", &quality, {"25", "50", "75", "90"}},
  };
  for (const auto& c : cases) {
    // Adds the list to the message of a failure inside the loop, which would otherwise not tell
    // which row it came from.
    SCOPED_TRACE(c.list);
    std::vector<ListValue> values;
    const Status s = ReadList(c.list, *c.rule, &values);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(Texts(values), c.texts);
  }
  // A generated value is what its text reads as.
  std::vector<ListValue> values;
  // The step is (0.3 - 0.03) / 6 = 0.045, so the second value is 0.075.
  ASSERT_TRUE(ReadList("0.03:0.3:7", alfa, &values).ok());
  EXPECT_EQ(values[1].text, "0.075");
  // The rule reads into a float and widens it, so the number is that of 0.075f, which is not the
  // double 0.075.
  EXPECT_EQ(values[1].value, static_cast<double>(0.075f));
}

TEST(ValueListTest, RefusesWhatItCannotTakeAsTyped) {
  // `any` has no upper bound but is still a rule of fractions, which is why "0,1" is refused under
  // it too.
  const ListRule any = AnswerNumbers(INFINITY), alfa = AnswerNumbers(1), r0 = AnswerNumbers(2),
                 quality = WholeNumbers(1, 100, "quality");
  const struct {
    const char* list;
    const ListRule* rule;
    const char* error;
  } cases[] = {
      {"0,05", &alfa, "\"0,05\" is two values here; write 0.05"},
      {"0,05", &kWeights, "\"0,05\" is two values here; write 0.05"},
      {"0,1", &alfa, "\"0,1\" is two values here; write 0.1"},
      {"0,1", &any, "\"0,1\" is two values here; write 0.1"},
      {"0.02,0,05", &alfa, "\"0,05\" is two values here; write 0.05"},
      {"0,5", &alfa, "\"0,5\" is two values here; write 0.5"},
      {"1,5", &r0, "\"1,5\" is two values here; write 1.5"},
      {"0,1:0,3:5", &alfa, "\"0,1\" is two values here; write 0.1"},
      {"0.1:0.3:3,0.5", &alfa,
       "\"0.1:0.3:3,0.5\": FROM:TO:COUNT is a list of its own, without commas"},
      {"0.1:0.3:1", &alfa,
       "\"0.1:0.3:1\": COUNT must be a whole number 2 .. 10000 (one value is written alone)"},
      {"0.1:0.3:10001", &alfa,
       "\"0.1:0.3:10001\": COUNT must be a whole number 2 .. 10000 (one value is written alone)"},
      {"0.1:0.3:x", &alfa,
       "\"0.1:0.3:x\": COUNT must be a whole number 2 .. 10000 (one value is written alone)"},
      {"0.1:0.3", &alfa, "\"0.1:0.3\" is not FROM:TO:COUNT"},
      {"0.1:0.3:3:4", &alfa, "\"0.1:0.3:3:4\" is not FROM:TO:COUNT"},
      {"0.1:5:3", &alfa, "5 is not a finite number in [0, 1]"},
      {"0.1,5", &alfa, "5 is not a finite number in [0, 1]"},
      {"0.1, ", &alfa, "\"\" is no number"},
      {"0x0.1p0", &any, "\"0x0.1p0\" is no number"},
      {"0.1 0.2", &any, "\"0.1 0.2\" is no number"},
      {"0.1,0.1", &alfa, "0.1 is given twice"},
      {"0.1,0.2,0.10", &alfa, "0.10 is 0.1 again"},
      {"0.2:0.2:3", &alfa, "\"0.2:0.2:3\" gives 0.2 twice"},
      {"1:2:3", &quality, "\"1:2:3\" gives 2 twice"},
      {"0", &quality, "\"0\" is no quality (a whole number 1 .. 100)"},
      {"50.5", &quality, "\"50.5\" is no quality (a whole number 1 .. 100)"},
      {"10:90.5:3", &quality, "\"90.5\" is no quality (a whole number 1 .. 100)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    // Starts with one entry, so that a refusal that cleared or filled the vector would show in its
    // size.
    std::vector<ListValue> values = {{"kept", 1}};
    const Status s = ReadList(c.list, *c.rule, &values);
    // An accepted list has an empty message, so a row taken by mistake fails here as well.
    EXPECT_EQ(s.message(), c.error);
    // A COUNT out of its range, or a value past alfa's or R0's bound, is
    // past a limit; the rest is no value the list takes.
    const bool limit = s.message().find("COUNT must") != std::string::npos ||
                       s.message().find("finite number in") != std::string::npos;
    // The expected category follows from the wording of the message, so the table needs no column
    // for it; a new kind of limit message has to be added to the test above.
    EXPECT_EQ(s.code(), limit ? StatusCode::kLimit : StatusCode::kBadArgument);
    EXPECT_EQ(values.size(), 1u) << "a refused list gives nothing";
  }
}

}  // namespace

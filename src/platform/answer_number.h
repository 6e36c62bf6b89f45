// How a typed number is read: the operator's answers to cbgen's questions,
// and the alfa and R0 that cbtool and the Python module are given, so that
// the same text gives the same float everywhere.
//
// After any blanks, the number is the longest run of: one sign first;
// digits; one decimal point, for which a comma counts ("0,05" is 0.05),
// before any exponent; an exponent letter (e or E) after a digit, with
// one sign after it. That run is read by strtof. It is no usable number
// when it has no digit, is longer than 63 characters, is not finite once
// read (nan, inf, 1e39), or is followed at once by a comma ("0,05,1").
// Hexadecimal and other forms strtof would take are not numbers here:
// "0x0.1p0" is 0 followed by "x0.1p0".
#ifndef CBGEN_PLATFORM_ANSWER_NUMBER_H_
#define CBGEN_PLATFORM_ANSWER_NUMBER_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/status.h"

// Takes a number one character at a time, as the console reads it.
class AnswerScanner {
 public:
  // Whether `c` (a character, or EOF) continues the number; if so it is
  // taken.
  bool Take(int c);
  // The number taken, `next` being the character after it (EOF at the
  // end); empty when it is no usable number.
  std::optional<float> Value(int next) const;

 private:
  char text_[64] = {};
  std::size_t length_ = 0, taken_ = 0;
  bool digits_ = false, separator_ = false, exponent_ = false, after_exponent_ = false;
};

// The whole of `text` as one answer: the number, with nothing but blanks
// around it. Empty when the text holds no usable number or anything more
// than one (hexadecimal, "0.05 0.1", "0,05,1"): cbtool refuses those
// rather than read a number cbgen's dialogue would not.
std::optional<float> ParseAnswer(std::string_view text);

// alfa or R0 as cbtool and the Python module take them: the text read as
// one answer into *value, then held to [0, high]. kBadArgument ("\"x\" is
// no number") or kLimit ("1.5 is not a finite number in [0, 1]")
// otherwise, *value untouched.
Status ParameterInRange(std::string_view text, float high, float* value);

// A weight of the rate (cbtool's --lambda, the module's lam) as a text:
// all of it one decimal number, finite and not negative, read as a double.
// Empty otherwise; kLambdaRule says what is asked for.
std::optional<double> ParseLambda(std::string_view text);
inline constexpr const char* kLambdaRule = "a finite number, 0 or more";

#endif  // CBGEN_PLATFORM_ANSWER_NUMBER_H_

/*
 * Turns typed text into numbers by two routes. AnswerScanner gathers characters one at a time in a
 * fixed buffer, and Value then converts them with strtof; ParseAnswer drives it over a whole
 * string, and ParameterInRange adds the bounds. ParseLambda shares none of this: it uses
 * from_chars, so a comma, a plus sign or surrounding blanks are refused.
 */
#include "platform/answer_number.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

bool AnswerScanner::Take(int c) {
  char ch = 0;
  const bool was_after_exponent = after_exponent_;
  after_exponent_ = false;
  if ((c == '+' || c == '-') && (taken_ == 0 || was_after_exponent)) {
    ch = static_cast<char>(c);
  } else if (c != EOF && std::isdigit(c)) {
    digits_ = true;
    ch = static_cast<char>(c);
  } else if ((c == '.' || c == ',') && !separator_ && !exponent_) {
    separator_ = true;
    ch = '.';
  } else if ((c == 'e' || c == 'E') && digits_ && !exponent_) {
    exponent_ = after_exponent_ = true;
    ch = static_cast<char>(c);
  } else {
    // A refused character leaves the state as it was: after "1e", refusing "x" still lets a sign
    // follow.
    after_exponent_ = was_after_exponent;
    return false;
  }
  // Counts past the buffer too: 65 characters give taken_ 65 but length_ 63, and Value refuses the
  // mismatch rather than read a cut number.
  ++taken_;
  // Held without allocating; a longer number is no usable number.
  if (length_ + 1 < sizeof text_) text_[length_++] = ch;
  return true;
}

std::optional<float> AnswerScanner::Value(int next) const {
  if (!digits_ || next == ',' || taken_ != length_) return std::nullopt;
  char text[sizeof text_];
  for (std::size_t i = 0; i < length_; ++i) text[i] = text_[i];
  text[length_] = '\0';
  char* end = nullptr;
  const float v = std::strtof(text, &end);
  // For "1e" strtof stops before the letter and gives 1, so end is compared only with the start.
  if (end == text || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<float> ParseAnswer(std::string_view text) {
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  std::size_t at = 0;
  while (at < text.size() && blank(text[at])) ++at;
  AnswerScanner number;
  while (at < text.size() && number.Take(static_cast<unsigned char>(text[at]))) ++at;
  const int next = at < text.size() ? static_cast<unsigned char>(text[at]) : EOF;
  for (std::size_t rest = at; rest < text.size(); ++rest) {
    if (!blank(text[rest])) return std::nullopt;
  }
  return number.Value(next);
}

Status ParameterInRange(std::string_view text, float high, float* value) {
  const std::optional<float> v = ParseAnswer(text);
  std::string why;
  if (!v) {
    why.append("\"").append(text).append("\" is no number");
    return Status::BadArgument(std::move(why));
  }
  if (*v < 0 || *v > high) {
    char bound[32];
    std::snprintf(bound, sizeof bound, "%g", static_cast<double>(high));
    why.append(text).append(" is not a finite number in [0, ").append(bound).append("]");
    return Status::Limit(std::move(why));
  }
  *value = *v;
  return {};
}

std::optional<double> ParseLambda(std::string_view text) {
  double v = 0;
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, v);
  // from_chars fails on 1e400 but accepts "inf" and "nan", hence isfinite; "-0" passes, not being
  // below 0.
  if (text.empty() || ec != std::errc() || at != end || !std::isfinite(v) || v < 0)
    return std::nullopt;
  return v;
}

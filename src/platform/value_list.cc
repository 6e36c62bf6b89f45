/*
 * Turns the text of a list into checked numbers. ReadList picks its way by the colon: ReadRange
 * generates evenly spaced values, ReadValues splits at the commas, and both pass each text through
 * the rule's read, so typed and generated values meet the same checks. The values gather in a
 * local vector that replaces *out only after duplicates are ruled out. The rule makers capture
 * their bounds and names by value, so a rule does not depend on the call that made it.
 */
#include "platform/value_list.h"

#include <cmath>
#include <cstdio>
#include <map>

#include "platform/answer_number.h"
#include "platform/limits.h"

namespace {

// Strips blanks and tabs only. Without the early return a text of blanks alone would hand npos to
// substr as its start, which throws.
std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// An empty text, a sign or a point fails here. The std::stol calls below run only on texts that
// passed, so they never meet one they cannot parse.
bool Digits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string TwoValues(const std::string& left, const std::string& right) {
  return Quoted(left + "," + right) + " is two values here; write " + left + "." + right;
}

// The reason to refuse `left`,`right` as two values when they look like
// one number written with a decimal comma; "" when they do not.
std::string DecimalComma(const std::string& left, const std::string& right, const ListRule& rule) {
  if (!Digits(left) || !Digits(right)) return "";
  double ignored = 0;
  // A lone 0 is a value of its own, so "2,1,0" passes; "05" in "0,05" can only be the tail of a
  // fraction.
  const bool leading_zero = right.size() > 1 && right[0] == '0';
  // With a bound of 2, "1,5" is refused because 5 fails the rule while 1.5 passes. "25,50" among
  // whole numbers up to 100 stays two values, since 50 passes by itself.
  if (leading_zero || (rule.fractions && left == "0") ||
      (!rule.read(right, &ignored).ok() && rule.read(left + "." + right, &ignored).ok())) {
    return TwoValues(left, right);
  }
  return "";
}

// FROM:TO:COUNT's values, each as the rule reads its text.
Status ReadRange(const std::string& list, const ListRule& rule, std::vector<ListValue>* out) {
  const std::size_t a = list.find(':'), b = list.find(':', a + 1);
  if (b == std::string::npos || list.find(':', b + 1) != std::string::npos) {
    return Status::BadArgument(Quoted(list) + " is not FROM:TO:COUNT");
  }
  const std::string from_text = Trimmed(list.substr(0, a)),
                    to_text = Trimmed(list.substr(a + 1, b - a - 1)),
                    count_text = Trimmed(list.substr(b + 1));
  double from = 0, to = 0;
  if (Status s = rule.read(from_text, &from); !s.ok()) return s;
  if (Status s = rule.read(to_text, &to); !s.ok()) return s;
  // Fewer than 6 digits keeps std::stol within range. Text that is no such number becomes -1,
  // which the range test below refuses with the same message.
  const long count = Digits(count_text) && count_text.size() < 6 ? std::stol(count_text) : -1;
  if (count < static_cast<long>(LimitRange(Limit::kListCount).min) || count > kMaxListCount) {
    return Status::Limit(Quoted(list) + ": COUNT must be a whole number " +
                         LimitRangeText(Limit::kListCount) + " (one value is written alone)");
  }
  for (long i = 0; i < count; ++i) {
    // COUNT is at least 2, so the divisor is never 0. "10:90:5" gives 10 + 80 x i / 4: 10, 30, 50,
    // 70, 90.
    const double v = from + (to - from) * static_cast<double>(i) / static_cast<double>(count - 1);
    char text[64];
    if (rule.whole) {
      std::snprintf(text, sizeof text, "%lld", std::llround(v));
    } else {
      std::snprintf(text, sizeof text, "%g", v);
    }
    double value = 0;
    // The printed text is read back, so a generated value equals the one its text would give if
    // typed; v itself is dropped.
    if (Status s = rule.read(text, &value); !s.ok()) return s;
    out->push_back({text, value});
  }
  return {};
}

// The values separated by commas.
Status ReadValues(const std::string& list, const ListRule& rule, std::vector<ListValue>* out) {
  std::vector<std::string> texts;
  for (std::size_t at = 0;;) {
    const std::size_t comma = list.find(',', at);
    texts.push_back(
        Trimmed(list.substr(at, comma == std::string::npos ? std::string::npos : comma - at)));
    // The break comes after the push, so a trailing comma leaves one empty text for the rule to
    // judge instead of being ignored.
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  // Neighbours are compared before a value is read, so "0,5" among alfas gets the decimal comma
  // reason and not a complaint about 5 alone.
  for (std::size_t i = 0; i + 1 < texts.size(); ++i) {
    if (std::string why = DecimalComma(texts[i], texts[i + 1], rule); !why.empty()) {
      return Status::BadArgument(std::move(why));
    }
  }
  for (const std::string& text : texts) {
    double value = 0;
    if (Status s = rule.read(text, &value); !s.ok()) return s;
    out->push_back({text, value});
  }
  return {};
}

}  // namespace

Status ReadList(const std::string& list, const ListRule& rule, std::vector<ListValue>* out) {
  std::vector<ListValue> values;
  const bool range = list.find(':') != std::string::npos;
  if (range && list.find(',') != std::string::npos) {
    // A FROM or TO written with a decimal comma, or values beside the range.
    for (std::size_t start = 0, colon = list.find(':'); colon != std::string::npos;
         start = colon + 1, colon = list.find(':', start)) {
      // Takes the text between colons. The loop ends at the last colon, so COUNT's field is not
      // tried: "0.1:0.3:3,0.5" falls through to the general reason.
      const std::string field = Trimmed(list.substr(start, colon - start));
      const std::size_t comma = field.find(',');
      if (comma != std::string::npos && Digits(field.substr(0, comma)) &&
          Digits(field.substr(comma + 1))) {
        return Status::BadArgument(TwoValues(field.substr(0, comma), field.substr(comma + 1)));
      }
    }
    return Status::BadArgument(Quoted(list) +
                               ": FROM:TO:COUNT is a list of its own, without commas");
  }
  if (Status s = range ? ReadRange(list, rule, &values) : ReadValues(list, rule, &values);
      !s.ok()) {
    return s;
  }
  std::map<double, std::size_t> seen;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // emplace keeps the entry already there, so `at` leads to the first text with this number: in
    // "0.1,0.2,0.10" the third value finds the first, and the reason reads "0.10 is 0.1 again".
    const auto [at, fresh] = seen.emplace(values[i].value, i);
    if (fresh) continue;
    const std::string& before = values[at->second].text;
    if (range) return Status::BadArgument(Quoted(list) + " gives " + before + " twice");
    if (before == values[i].text) return Status::BadArgument(before + " is given twice");
    return Status::BadArgument(values[i].text + " is " + before + " again");
  }
  *out = std::move(values);
  return {};
}

namespace {

// Whole numbers low .. high; `range` says so in the reason.
ListRule Whole(int low, int high, const std::string& name, const std::string& range) {
  auto read = [low, high, name, range](const std::string& text, double* value) {
    // At most 9 digits, leading zeros included, fit a long of 32 bits.
    if (Digits(text) && text.size() < 10) {
      const long v = std::stol(text);
      if (v >= low && v <= high) {
        *value = static_cast<double>(v);
        return Status();
      }
    }
    return Status::BadArgument(Quoted(text) + " is no " + name + " (a whole number" + range + ")");
  };
  return {read, /*whole=*/true};
}

}  // namespace

ListRule WholeNumbers(int low, int high, const std::string& name) {
  // Starts with a blank because Whole puts it straight after "a whole number".
  std::string range = " ";
  range += std::to_string(low);
  range += " .. ";
  range += std::to_string(high);
  return Whole(low, high, name, range);
}

ListRule WholeNumbers(const std::string& name) { return Whole(0, 999999999, name, ""); }

ListRule AnswerNumbers(float high) {
  auto read = [high](const std::string& text, double* value) {
    float v = 0;
    // An infinite bound takes ParseAnswer's number as it is; a finite one leaves both reading and
    // bounding to ParameterInRange.
    if (std::isinf(high)) {
      const std::optional<float> any = ParseAnswer(text);
      if (!any) return Status::BadArgument(Quoted(text) + " is no number");
      v = *any;
    } else if (Status s = ParameterInRange(text, high, &v); !s.ok()) {
      return s;
    }
    *value = v;
    return Status();
  };
  return {read, /*whole=*/false, /*fractions=*/true};
}

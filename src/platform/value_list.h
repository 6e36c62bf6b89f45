// The one reader of the lists cbtool's options take (sweep's --alfa, --r0,
// --lambda and --jpeg, jpeg's --quality, and any other option of several
// values), so that every list means the same.
//
// A list is either values separated by commas, blanks around each allowed
// ("0.02, 0.05,0.1"), or FROM:TO:COUNT alone: COUNT values (as
// Limit::kListCount holds them) evenly spaced from FROM to TO, both included, each
// written as "%g" prints it (in a list of whole numbers, rounded to the nearest). A comma always
// separates values, so no value has a decimal comma; where one looks meant, the list is refused
// with the reason ("\"0,05\" is two values here; write 0.05"). A comma looks meant between a value
// of digits alone and one of digits alone when the second starts with 0 and has more digits
// ("0,05", "1,025"), when the second is refused by the list's rule and the two joined by a point
// are not ("0,5" among alfas), or, in a list of fractions (alfa, R0), when the first is 0 ("0,1").
// Every value is read and checked by the list's rule, and no value may come twice (the same number
// however written: "0.1,0.10").
#ifndef CBGEN_PLATFORM_VALUE_LIST_H_
#define CBGEN_PLATFORM_VALUE_LIST_H_

#include <functional>
#include <string>
#include <vector>

#include "platform/status.h"

// One value of a list: its text (as typed without the blanks around it, or
// as generated from FROM:TO:COUNT) and the number the rule read from it.
struct ListValue {
  std::string text;
  double value = 0;
};

// How the values of one list are read and checked: `read` gives the number
// a value's text stands for, or a Status saying what is wrong with it
// ("\"x\" is no number", "5 is not a finite number in [0, 1]"); `whole`
// lists round the values FROM:TO:COUNT makes to whole numbers; in lists of
// `fractions` a 0 is no value of its own before a comma and digits.
struct ListRule {
  std::function<Status(const std::string& text, double* value)> read;
  bool whole = false;
  bool fractions = false;
};

// The values of `list` in order into *out, or a Status saying why (the
// option's name is the caller's to put before it): kBadArgument, kLimit for
// a COUNT out of its range, or the rule's own; *out is then untouched.
Status ReadList(const std::string& list, const ListRule& rule, std::vector<ListValue>* out);

// Whole numbers low .. high, each a run of digits ("is no NAME (a whole
// number LOW .. HIGH)" otherwise): JPEG's qualities, say.
ListRule WholeNumbers(int low, int high, const std::string& name);
// Any whole number, a run of at most 9 digits ("is no NAME (a whole
// number)" otherwise), for lists whose range the caller checks.
ListRule WholeNumbers(const std::string& name);
// Fractions as cbgen reads its answers (ParseAnswer, platform/answer_number.h)
// and held to [0, high] as ParameterInRange holds them ("\"x\" is no number"
// otherwise), any number where `high` is infinite: lists of alfas and R0s.
ListRule AnswerNumbers(float high);

#endif  // CBGEN_PLATFORM_VALUE_LIST_H_

#include "platform/limits.h"

#include <cstdio>

namespace {

// A bound as people write it: a whole number without a point, any other
// in its shortest form.
std::string BoundText(double v) {
  char text[32];
  if (v == static_cast<double>(static_cast<long long>(v))) {
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v));
  } else {
    std::snprintf(text, sizeof text, "%g", v);
  }
  return text;
}

}  // namespace

std::string LimitRangeText(Limit limit) {
  const LimitBounds b = LimitRange(limit);
  return BoundText(b.min) + " .. " + BoundText(b.max);
}

// The one error the libraries give their callers: what went wrong (a file,
// a list, an option) and why. cbtool prints it as "cbtool: WHAT: WHY" and
// ends with status 1; the Python module raises it as OSError("WHAT: WHY").
#ifndef CBGEN_PLATFORM_ERROR_H_
#define CBGEN_PLATFORM_ERROR_H_

#include <string>

struct Error {
  std::string what;
  std::string why;
};

#endif  // CBGEN_PLATFORM_ERROR_H_

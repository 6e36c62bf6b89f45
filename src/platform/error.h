// The one way a command reports a failure: what went wrong (a file, a
// list, an option) and why, the why being what a library call's Status
// (platform/status.h) says:
//
//   if (Status s = ReadCodebook(path, &W); !s.ok()) throw Error{path, s.message()};
//
// cbtool prints it as "cbtool: WHAT: WHY" and ends with status 1; the
// Python module raises it as OSError("WHAT: WHY"). A Status that names what
// failed itself (the calls over a set of pictures say "PATH: reason") is
// reported whole, through ErrorOf.
#ifndef CBGEN_PLATFORM_ERROR_H_
#define CBGEN_PLATFORM_ERROR_H_

#include <string>

#include "platform/status.h"

struct Error {
  std::string what;
  std::string why;
  bool whole = false;  // `why` is the whole message, naming what failed (ErrorOf)

  // The message: "WHAT: WHY", or WHY alone when it is whole.
  std::string Text() const { return whole ? why : what + ": " + why; }
};

// The failure `s` reports, its message naming what failed already.
inline Error ErrorOf(const Status& s) { return {"", s.message(), true}; }

#endif  // CBGEN_PLATFORM_ERROR_H_

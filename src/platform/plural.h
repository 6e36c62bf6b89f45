// A noun as a count of it reads in a message: "1 neuron", "2 neurons".
#ifndef CBGEN_PLATFORM_PLURAL_H_
#define CBGEN_PLATFORM_PLURAL_H_

#include <string>

// `noun` for a count of one, `noun` + "s" for any other (0 included).
inline std::string Plural(long long count, const std::string& noun) {
  return count == 1 ? noun : noun + "s";
}

#endif  // CBGEN_PLATFORM_PLURAL_H_

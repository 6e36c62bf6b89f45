// libFuzzer harness for the picture lists (@FILE): any file either gives a
// set of at least one path, none of them empty and none holding a CR (a
// line may end in CR LF), or an error that says why.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "picture/picture_set.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static const std::string path = "/tmp/cbtool-list-fuzz-" + std::to_string(getpid()) + ".txt";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  std::vector<std::string> paths;
  const Status s = ExpandPictureArguments({"@" + path}, &paths);
  if (s.ok()) {
    if (paths.empty()) std::abort();
    for (const std::string& p : paths) {
      if (p.empty() || p.find('\r') != std::string::npos) std::abort();
    }
  } else if (s.message().empty()) {
    std::abort();
  }
  return 0;
}

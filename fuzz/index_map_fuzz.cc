// libFuzzer harness for the index map reader (libpng underneath): any file
// either gives a map whose indices fill its size, or an error.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "picture/png_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static const std::string path = "/tmp/cbtool-index-map-fuzz-" + std::to_string(getpid()) + ".png";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  IndexMap map;
  if (const Status s = ReadIndexMap(path, &map); s.ok()) {
    if (map.index.size() != static_cast<size_t>(map.width) * static_cast<size_t>(map.height))
      std::abort();
  } else if (s.message().empty()) {
    std::abort();
  }
  return 0;
}

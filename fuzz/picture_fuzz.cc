// libFuzzer harness for cbtool's picture readers (GIF through giflib, PNG
// through libpng, JPEG through libjpeg-turbo, PGM, PPM and PBM through
// libnetpbm, row by row): any file either gives a picture whose levels
// fill its size and stay below 64, or an error that says why, and the same
// read on several threads.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "picture/grey_picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static const std::string path = "/tmp/cbtool-picture-fuzz-" + std::to_string(getpid());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  GreyPicture picture;
  // A small limit keeps the fuzzer's memory in bounds; the refusal is a
  // path of its own.
  const Status s = ReadPicture(path, &picture, {std::uint64_t{1} << 22, true});
  // Read on several threads (a raw PGM's bands), the same picture or the
  // same refusal.
  GreyPicture threaded;
  const Status t = ReadPicture(path, &threaded, {.max_pixels = std::uint64_t{1} << 22, .jobs = 3});
  if (t.code() != s.code() || t.message() != s.message() || threaded.width != picture.width ||
      threaded.height != picture.height || threaded.level != picture.level ||
      threaded.grey8 != picture.grey8)
    std::abort();
  if (s.ok()) {
    const auto pixels = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height);
    if (picture.width <= 0 || picture.height <= 0 || picture.level.size() != pixels ||
        picture.grey8.size() != pixels)
      std::abort();
    for (std::uint8_t v : picture.level) {
      if (v > 63) std::abort();
    }
  } else if (s.message().empty()) {
    std::abort();
  }
  return 0;
}

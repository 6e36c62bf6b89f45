/*
 * Picks a decoder from a file's first bytes, hands it the path and not the handle used for the
 * check, and reduces the RGB result to two grey planes of the same size. The caller's picture is
 * assigned only after a successful decode.
 */
#include "quality/grey_picture.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "quality/png_file.h"

GreyPicture GreyOf(const RgbPicture& picture) {
  GreyPicture g;
  g.width = picture.width;
  g.height = picture.height;
  const std::size_t n =
      static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
  g.level.resize(n);
  g.grey8.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const int r = picture.rgb[3 * i], gr = picture.rgb[3 * i + 1], b = picture.rgb[3 * i + 2];
    // Cutting each component before the mean loses more than cutting after it: (3, 3, 6) gives
    // level 0, while grey8 is 4, a quarter of which is 1.
    g.level[i] = static_cast<std::uint8_t>((r / 4 + gr / 4 + b / 4) / 3);
    g.grey8[i] = static_cast<std::uint8_t>((r + gr + b) / 3);
  }
  return g;
}

bool ReadPicture(const std::string& path, GreyPicture* out, std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *error = std::strerror(errno);
    return false;
  }
  unsigned char head[8] = {};
  const std::size_t got = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  RgbPicture rgb;
  bool ok = false;
  if (got >= 3 && std::memcmp(head, "GIF", 3) == 0) {
    ok = ReadGifPicture(path, &rgb, error);
  } else if (got == 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) {
    ok = ReadPngRgb(path, &rgb, error);
  } else {
    *error = "neither a GIF nor a PNG picture";
  }
  if (ok) *out = GreyOf(rgb);
  return ok;
}

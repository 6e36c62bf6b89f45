#include "picture/grey_picture.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "picture/gif_file.h"
#include "picture/jpeg_file.h"
#include "picture/png_file.h"
#include "platform/file_kind.h"

namespace {

// Gathers the rows into a GreyPicture.
class GreySink : public PictureSink {
 public:
  explicit GreySink(const PictureOptions& options) : options_(options) {}

  bool Begin(const PictureShape& shape, std::string* error) override {
    if (!WithinPixelLimit(shape, options_.max_pixels, error)) return false;
    const auto w = static_cast<std::uint64_t>(shape.width),
               h = static_cast<std::uint64_t>(shape.height);
    try {
      picture_.width = shape.width;
      picture_.height = shape.height;
      picture_.level.assign(w * h, 0);
      if (options_.grey8) picture_.grey8.assign(w * h, 0);
    } catch (const std::bad_alloc&) {
      picture_ = {};
      *error = std::string(kNoMemoryForPicture) + " (" + std::to_string(w) + " x " +
               std::to_string(h) + " pixels)";
      return false;
    }
    return true;
  }

  void Row(const PictureRow& row) override {
    const std::size_t at =
        static_cast<std::size_t>(row.y) * static_cast<std::size_t>(picture_.width);
    for (int k = 0; k < row.count; ++k) {
      const std::uint8_t* p = row.rgb + 3 * static_cast<std::size_t>(k);
      const std::size_t i = at + static_cast<std::size_t>(row.x_start + k * row.x_step);
      picture_.level[i] = GreyLevel(p[0], p[1], p[2]);
      if (options_.grey8) picture_.grey8[i] = Grey8(p[0], p[1], p[2]);
    }
  }

  GreyPicture& picture() { return picture_; }

 private:
  PictureOptions options_;
  GreyPicture picture_;
};

}  // namespace

bool WithinPixelLimit(const PictureShape& shape, std::uint64_t limit, std::string* error) {
  const auto w = static_cast<std::uint64_t>(shape.width),
             h = static_cast<std::uint64_t>(shape.height);
  if (w * h <= limit) return true;
  *error = "picture of " + std::to_string(w) + " x " + std::to_string(h) +
           " pixels, above the limit of " + std::to_string(limit) +
           " pixels (--max-pixels raises it)";
  return false;
}

bool ReadPictureRows(const std::string& path, PictureSink& sink, std::string* error) {
  if (IsFolder(path)) {
    *error = kFolder;
    return false;
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *error = std::strerror(errno);
    return false;
  }
  unsigned char head[8] = {};
  const std::size_t got = std::fread(head, 1, sizeof head, f);
  struct stat st;
  const std::uint64_t size =
      fstat(fileno(f), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : got;
  std::fclose(f);
  if (got >= 3 && std::memcmp(head, "GIF", 3) == 0) return ReadGifRows(path, sink, error);
  if (got == 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) {
    return ReadPngRows(path, sink, error);
  }
  if (got >= 3 && std::memcmp(head, "\xFF\xD8\xFF", 3) == 0) return ReadJpegRows(path, sink, error);
  // A file of the project's own kinds is named; any other is no picture read.
  const std::string kind = FileKind({head, got}, size);
  if (kind == "a codebook" || kind == "an index stream") {
    *error = "is " + kind + ", not a picture";
  } else {
    *error = "neither a GIF, a PNG nor a JPEG picture";
  }
  return false;
}

bool ReadPicture(const std::string& path, GreyPicture* out, std::string* error,
                 const PictureOptions& options) {
  GreySink sink(options);
  if (!ReadPictureRows(path, sink, error)) return false;
  *out = std::move(sink.picture());
  return true;
}

#include "quality/png_file.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include "quality/output_file.h"

namespace {

// libpng's errors come back through longjmp; the message is kept here.
struct PngErrors {
  std::string message;
};

void OnError(png_structp png, png_const_charp message) {
  static_cast<PngErrors*>(png_get_error_ptr(png))->message = message;
  png_longjmp(png, 1);
}
void OnWarning(png_structp, png_const_charp) {}

struct File {
  std::FILE* f = nullptr;
  ~File() {
    if (f != nullptr) std::fclose(f);
  }
};

// Whether every chunk of the PNG file `f` lies within the file. libpng
// reads a chunk whole into memory, so a file that claims a huge one (a
// 2 GB text chunk in 81 bytes, the fuzzer found) is refused before it
// does. Leaves `f` at its start.
bool ChunksFitTheFile(std::FILE* f) {
  if (std::fseek(f, 0, SEEK_END) != 0) return false;
  const long size = std::ftell(f);
  long at = 8;  // past the signature
  while (at + 8 <= size) {
    unsigned char head[8];
    if (std::fseek(f, at, SEEK_SET) != 0 || std::fread(head, 1, 8, f) != 8) break;
    const long length = static_cast<long>(head[0]) << 24 | head[1] << 16 | head[2] << 8 | head[3];
    if (length < 0 || length > size - at - 12) {
      // The last chunk may be cut short (libpng says so); a longer claim is no PNG.
      if (length > size) return false;
      break;
    }
    at += 12 + length;
  }
  std::rewind(f);
  return true;
}

// The most bytes of pixels a PNG may decode to here (256 MiB: a map of a
// 23,000 x 23,000 picture); a larger one is refused before any is decoded.
constexpr std::size_t kMaxPngBytes = std::size_t{1} << 28;

// Reads the whole PNG at `path`, 8-bit RGB when `rgb` (grey, palette,
// 16-bit and alpha taken apart as libpng does; alpha dropped) or as it is,
// giving the rows one after another (`row_bytes` each, in one block, so
// that a large picture's memory goes back whole) and the image's header.
bool ReadPng(const std::string& path, bool rgb, std::vector<std::uint8_t>* pixels,
             std::size_t* row_bytes_out, png_uint_32* width, png_uint_32* height, int* bit_depth,
             int* colour_type, std::string* size_text, std::string* error) {
  File file;
  file.f = std::fopen(path.c_str(), "rb");
  if (file.f == nullptr) {
    *error = std::strerror(errno);
    return false;
  }
  if (!ChunksFitTheFile(file.f)) {
    *error = "damaged PNG file (a chunk longer than the file)";
    return false;
  }
  PngErrors errors;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, OnError, OnWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  png_infop end_info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr || end_info == nullptr) {
    png_destroy_read_struct(&png, &info, &end_info);
    *error = "no memory for reading a PNG";
    return false;
  }
  std::vector<png_bytep> pointers;
  bool too_large = false;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, &end_info);
    *error = too_large ? "PNG picture too large" : "damaged PNG file (" + errors.message + ")";
    return false;
  }
  png_set_user_limits(png, 1 << 16, 1 << 16);
  png_set_chunk_malloc_max(png, 8 << 20);  // what a compressed chunk may inflate to
  png_init_io(png, file.f);
  png_read_info(png, info);
  if (rgb) {
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    png_set_packing(png);
  }
  png_read_update_info(png, info);
  png_get_IHDR(png, info, width, height, bit_depth, colour_type, nullptr, nullptr, nullptr);
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  if (row_bytes * *height > kMaxPngBytes) {
    too_large = true;
    png_error(png, "too large");
  }
  pixels->assign(row_bytes * *height, 0);
  *row_bytes_out = row_bytes;
  pointers.resize(*height);
  for (png_uint_32 y = 0; y < *height; ++y) pointers[y] = pixels->data() + row_bytes * y;
  png_read_image(png, pointers.data());
  png_read_end(png, end_info);
  for (png_infop i : {info, end_info}) {
    png_textp texts = nullptr;
    const int count = png_get_text(png, i, &texts, nullptr);
    for (int t = 0; t < count; ++t) {
      if (std::strcmp(texts[t].key, kSizeKeyword) == 0) {
        size_text->assign(texts[t].text, texts[t].text_length);
      }
    }
  }
  png_destroy_read_struct(&png, &info, &end_info);
  return true;
}

// Writes rows of `bit_depth` grey pixels (16-bit ones given big-endian, as
// PNG stores them), with an optional size text chunk.
bool WritePng(const std::string& path, int width, int height, int bit_depth,
              const std::vector<std::uint8_t>& data, const std::string& size_text,
              std::string* error) {
  OutputFile out(path);
  if (out.temporary().empty()) {
    *error = out.error();
    return false;
  }
  File file;
  file.f = std::fopen(out.temporary().c_str(), "wb");
  if (file.f == nullptr) {
    *error = std::strerror(errno);
    return false;
  }
  PngErrors errors;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, OnError, OnWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    *error = "no memory for writing a PNG";
    return false;
  }
  const std::size_t row_bytes = static_cast<std::size_t>(width) * (bit_depth / 8);
  std::vector<png_bytep> rows(static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    rows[static_cast<std::size_t>(y)] =
        const_cast<png_bytep>(data.data() + row_bytes * static_cast<std::size_t>(y));
  }
  // Everything libpng's longjmp could skip is made before it can happen.
  png_text text{};
  std::string key = kSizeKeyword, value = size_text;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    *error = errors.message;
    return false;
  }
  png_init_io(png, file.f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
               bit_depth, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!size_text.empty()) {
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = key.data();
    text.text = value.data();
    text.text_length = value.size();
    png_set_text(png, info, &text, 1);
  }
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  const bool closed = std::fclose(file.f) == 0;
  file.f = nullptr;
  if (!closed) {
    *error = std::strerror(errno);
    return false;
  }
  if (!out.Commit()) {
    *error = out.error();
    return false;
  }
  return true;
}

}  // namespace

bool ReadPngRgb(const std::string& path, RgbPicture* out, std::string* error) {
  std::vector<std::uint8_t> pixels;
  std::size_t row_bytes = 0;
  png_uint_32 w = 0, h = 0;
  int depth = 0, type = 0;
  std::string ignored;
  if (!ReadPng(path, /*rgb=*/true, &pixels, &row_bytes, &w, &h, &depth, &type, &ignored, error)) {
    return false;
  }
  if (w == 0 || h == 0) {
    *error = "PNG picture of no size";
    return false;
  }
  out->width = static_cast<int>(w);
  out->height = static_cast<int>(h);
  out->rgb.resize(3 * static_cast<std::size_t>(w) * h);
  for (png_uint_32 y = 0; y < h; ++y) {
    std::memcpy(&out->rgb[3 * static_cast<std::size_t>(w) * y], &pixels[row_bytes * y], 3 * w);
  }
  return true;
}

bool WritePngGrey8(const std::string& path, int width, int height,
                   const std::vector<std::uint8_t>& grey, std::string* error) {
  return WritePng(path, width, height, 8, grey, "", error);
}

bool WriteIndexMap(const std::string& path, const IndexMap& map, std::string* error) {
  std::vector<std::uint8_t> bytes(2 * map.index.size());
  for (std::size_t i = 0; i < map.index.size(); ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(map.index[i] >> 8);  // PNG is big-endian
    bytes[2 * i + 1] = static_cast<std::uint8_t>(map.index[i]);
  }
  const std::string size =
      std::to_string(map.picture_width) + " " + std::to_string(map.picture_height);
  return WritePng(path, map.width, map.height, 16, bytes, size, error);
}

bool ReadIndexMap(const std::string& path, IndexMap* out, std::string* error) {
  std::vector<std::uint8_t> pixels;
  std::size_t row_bytes = 0;
  png_uint_32 w = 0, h = 0;
  int depth = 0, type = 0;
  std::string size;
  if (!ReadPng(path, /*rgb=*/false, &pixels, &row_bytes, &w, &h, &depth, &type, &size, error)) {
    return false;
  }
  if (depth != 16 || type != PNG_COLOR_TYPE_GRAY) {
    *error = "not an index map (a 16-bit grey PNG)";
    return false;
  }
  IndexMap map;
  map.width = static_cast<int>(w);
  map.height = static_cast<int>(h);
  map.index.resize(static_cast<std::size_t>(w) * h);
  for (png_uint_32 y = 0; y < h; ++y) {
    const std::uint8_t* row = &pixels[row_bytes * y];
    for (png_uint_32 x = 0; x < w; ++x) {
      map.index[static_cast<std::size_t>(w) * y + x] =
          static_cast<std::uint16_t>(row[2 * x] << 8 | row[2 * x + 1]);
    }
  }
  if (!size.empty()) {
    int pw = 0, ph = 0;
    char rest = 0;
    if (std::sscanf(size.c_str(), "%d %d%c", &pw, &ph, &rest) != 2 || pw <= 0 || ph <= 0) {
      *error = "its " + std::string(kSizeKeyword) + " text is not \"W H\": \"" + size + "\"";
      return false;
    }
    if ((pw + 1) / 2 != map.width || (ph + 1) / 2 != map.height) {
      *error = "holds " + std::to_string(map.width) + " x " + std::to_string(map.height) +
               " blocks, not the " + std::to_string((pw + 1) / 2) + " x " +
               std::to_string((ph + 1) / 2) + " of a " + size + " picture";
      return false;
    }
    map.picture_width = pw;
    map.picture_height = ph;
  }
  *out = std::move(map);
  return true;
}

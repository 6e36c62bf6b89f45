/*
 * Reads JPEG pictures row by row into a PictureSink, and codes grey pictures as JPEG to see what
 * the coding costs and loses. JpegGrey and JpegGreyError both run CodeAndDecode, which compresses
 * into memory, decodes that again and reports through two callbacks; the first keeps the file and
 * the pixels, the second only the file's size and the squared error. libjpeg reports failure by
 * calling OnError, which jumps back to the setjmp of the running function. Each function using
 * libjpeg therefore installs its handlers and calls setjmp before its first create call, and
 * leaves cleaning up to Compress and Decompress.
 */
#include "picture/jpeg_file.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <span>
#include <string>
#include <vector>

namespace {

// libjpeg's errors come back through longjmp; the message is kept here.
struct JpegErrors {
  // Has to stay the first member: libjpeg knows only this part, and OnError casts its address back
  // to the whole JpegErrors.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
};

// libjpeg requires that error_exit does not return. The text is formatted before the jump, while
// the state that describes the error is still at hand.
void OnError(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

// A corrupt-data warning (libjpeg goes on, filling in grey) is damage too.
void OnMessage(j_common_ptr info, int level) {
  // libjpeg passes -1 for a warning and 0 or more for trace messages, which are ignored.
  if (level < 0) OnError(info);
}

// The decompression, destroyed when it goes.
struct Decompress {
  jpeg_decompress_struct info{};
  // Set only once the create call has returned, so that the destructor does not hand libjpeg a
  // struct it never set up.
  bool created = false;
  ~Decompress() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

// The compression, destroyed when it goes, with the memory it wrote to.
struct Compress {
  jpeg_compress_struct info{};
  bool created = false;
  // jpeg_mem_dest allocates this with malloc and may replace it by a larger one as the file grows;
  // destroying the compressor does not free it, so the destructor does. It may still be null,
  // which free accepts.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;  // NOLINT(runtime/int): libjpeg's type
  ~Compress() {
    if (created) jpeg_destroy_compress(&info);
    std::free(buffer);
  }
};

}  // namespace

namespace {

// Codes the picture as JpegGrey says and decodes it again a row at a time:
// `decoded_row` gets each row of the decoding in order, then `coded` the
// file's bytes. Only the picture, the file and a row are held.
Status CodeAndDecode(std::span<const std::uint8_t> grey, int width, int height, int quality,
                     bool optimize,
                     const std::function<void(int y, const std::uint8_t* row)>& decoded_row,
                     const std::function<void(std::span<const std::uint8_t> file)>& coded) {
  // The size must match exactly, because rows are later addressed as width-sized steps into `grey`
  // with no further check.
  if (width < 1 || height < 1 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION ||
      grey.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    return Status::BadArgument("a picture of " + std::to_string(width) + " x " +
                               std::to_string(height) +
                               " pixels, past what a JPEG holds (65,500 on a side)");
  }
  // These objects are made ahead of setjmp, so a jump skips none of their destructors and the
  // return below releases them.
  JpegErrors errors;
  Compress c;
  Decompress d;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width));
  c.info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = OnError;
  d.info.err = c.info.err;
  // setjmp gives 0 when first called and 1 when OnError jumps back, so this block runs only after
  // a libjpeg error, in the coding or the decoding.
  if (setjmp(errors.jump)) {
    std::string why = std::string("JPEG coding failed (") + errors.message + ")";
    if (errors.manager.msg_code == JERR_OUT_OF_MEMORY) return Status::NoMemory(std::move(why));
    return Status::Io(std::move(why));
  }
  jpeg_create_compress(&c.info);
  c.created = true;
  // The null buffer and zero size tell libjpeg to allocate the memory itself.
  jpeg_mem_dest(&c.info, &c.buffer, &c.size);
  c.info.image_width = static_cast<JDIMENSION>(width);
  c.info.image_height = static_cast<JDIMENSION>(height);
  c.info.input_components = 1;
  c.info.in_color_space = JCS_GRAYSCALE;
  // Needs in_color_space to be set already, and resets the other parameters, so quality and
  // optimize_coding must come after it.
  jpeg_set_defaults(&c.info);
  // TRUE holds the quantiser steps to 255 at most, which keeps the file baseline even at low
  // quality.
  jpeg_set_quality(&c.info, quality, TRUE);
  // Optimised Huffman tables are made from the picture's own statistics: a smaller file for an
  // extra pass, with the same decoded pixels.
  c.info.optimize_coding = optimize ? TRUE : FALSE;
  jpeg_start_compress(&c.info, TRUE);
  while (c.info.next_scanline < c.info.image_height) {
    // The cast only satisfies libjpeg's non-const row type; the compressor does not write to its
    // input.
    JSAMPROW rows[1] = {const_cast<JSAMPLE*>(grey.data()) +
                        static_cast<std::size_t>(c.info.next_scanline) *
                            static_cast<std::size_t>(width)};
    jpeg_write_scanlines(&c.info, rows, 1);
  }
  // Writes out what is still buffered and sets the final c.size, so decoding cannot start before
  // it.
  jpeg_finish_compress(&c.info);

  jpeg_create_decompress(&d.info);
  d.created = true;
  jpeg_mem_src(&d.info, c.buffer, c.size);
  jpeg_read_header(&d.info, TRUE);
  jpeg_start_decompress(&d.info);
  if (d.info.output_components != 1) {
    return Status::Damaged("libjpeg-turbo gave back no grey picture");
  }
  while (d.info.output_scanline < d.info.output_height) {
    // Taken before the read, because jpeg_read_scanlines moves output_scanline on to the next row.
    const int y = static_cast<int>(d.info.output_scanline);
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&d.info, rows, 1);
    decoded_row(y, row.data());
  }
  jpeg_finish_decompress(&d.info);
  // The span points into c.buffer, which is freed on return, so the callback must copy whatever it
  // wants to keep.
  coded({c.buffer, c.size});
  return {};
}

}  // namespace

Status JpegGrey(std::span<const std::uint8_t> grey, int width, int height, int quality,
                bool optimize, std::vector<std::uint8_t>* file,
                std::vector<std::uint8_t>* decoded) {
  // Filled locally and moved out at the end, so a failure leaves the caller's vectors untouched.
  std::vector<std::uint8_t> bytes, out(grey.size());
  const auto row_bytes = static_cast<std::size_t>(width);
  if (Status s = CodeAndDecode(
          grey, width, height, quality, optimize,
          [&](int y, const std::uint8_t* row) {
            std::copy(
                row, row + row_bytes,
                out.begin() + static_cast<std::ptrdiff_t>(row_bytes * static_cast<std::size_t>(y)));
          },
          [&](std::span<const std::uint8_t> f) { bytes.assign(f.begin(), f.end()); });
      !s.ok()) {
    return s;
  }
  *file = std::move(bytes);
  *decoded = std::move(out);
  return {};
}

// Measures the same coding without keeping the decoded picture: the error is summed as rows
// arrive. An original 13 decoded as 10 adds (-3) x (-3) = 9. The sum is not divided by the number
// of pixels, and both results are set only on success.
Status JpegGreyError(std::span<const std::uint8_t> grey, int width, int height, int quality,
                     std::size_t* bytes, double* squared_error) {
  std::size_t size = 0;
  double sum = 0;  // whole numbers, exact in any order
  const auto row_bytes = static_cast<std::size_t>(width);
  if (Status s = CodeAndDecode(
          grey, width, height, quality, /*optimize=*/false,
          [&](int y, const std::uint8_t* row) {
            const std::uint8_t* original = grey.data() + row_bytes * static_cast<std::size_t>(y);
            for (std::size_t x = 0; x < row_bytes; ++x) {
              const double e = static_cast<double>(row[x]) - original[x];
              sum += e * e;
            }
          },
          [&](std::span<const std::uint8_t> f) { size = f.size(); });
      !s.ok()) {
    return s;
  }
  *bytes = size;
  *squared_error = sum;
  return {};
}

Status ReadJpegRows(std::FILE* file, PictureSink& sink) {
  JpegErrors errors;
  Decompress d;
  // Everything the jump could skip is made before it can happen.
  std::vector<std::uint8_t> row, rgb;
  d.info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = OnError;
  // Unlike CodeAndDecode, which decodes what it has just written, this reads files from outside,
  // so warnings have to stop it too.
  errors.manager.emit_message = OnMessage;
  if (setjmp(errors.jump)) {
    return Status::Damaged(std::string("damaged JPEG file (") + errors.message + ")");
  }
  jpeg_create_decompress(&d.info);
  d.created = true;
  jpeg_stdio_src(&d.info, file);
  jpeg_read_header(&d.info, TRUE);
  // Checked between the header and the start of decompression, when the colour spaces are known
  // but no pixel has been decoded.
  if (d.info.out_color_space == JCS_CMYK || d.info.out_color_space == JCS_YCCK ||
      d.info.jpeg_color_space == JCS_CMYK || d.info.jpeg_color_space == JCS_YCCK) {
    return Status::Damaged("a CMYK JPEG picture, which is not read");
  }
  jpeg_start_decompress(&d.info);
  const int w = static_cast<int>(d.info.output_width), h = static_cast<int>(d.info.output_height);
  const int components = d.info.output_components;
  if (w <= 0 || h <= 0 || (components != 1 && components != 3)) {
    return Status::Damaged("JPEG picture of no size or of an unknown kind");
  }
  if (Status s = sink.Begin({w, h, true}); !s.ok()) return s;
  // std::bad_alloc is a C++ exception and does not pass through OnError, so it needs its own way
  // to a Status.
  try {
    row.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(components));
    rgb.resize(3 * static_cast<std::size_t>(w));
  } catch (const std::bad_alloc&) {
    return Status::NoMemory(kNoMemoryForPicture);
  }
  while (d.info.output_scanline < d.info.output_height) {
    const int y = static_cast<int>(d.info.output_scanline);
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&d.info, rows, 1);
    const std::uint8_t* pixels = row.data();
    // A grey row goes straight to a sink that takes it; otherwise each value is repeated below, 90
    // becoming (90, 90, 90), which yields the same grey under the mean rule.
    if (components == 1 && sink.TakesGrey()) {
      sink.Row({y, 0, 1, w, nullptr, pixels});
      continue;
    }
    if (components == 1) {
      for (std::size_t x = 0; x < static_cast<std::size_t>(w); ++x) {
        rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = row[x];
      }
      pixels = rgb.data();
    }
    sink.Row({y, 0, 1, w, pixels});
  }
  // Reads on to the end marker, so a file cut off just before it still fails through OnMessage,
  // even though its rows have been handed on.
  jpeg_finish_decompress(&d.info);
  return {};
}

// A picture as the quality figures take it: at its own size, in the 64
// grey levels of the grey conversion (the plain integer mean of the three
// components, each brought to 6 bits first), and in 8-bit grey (the
// truncated mean of the 8-bit components).
#ifndef CBGEN_PICTURE_GREY_PICTURE_H_
#define CBGEN_PICTURE_GREY_PICTURE_H_

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "block/block.h"
#include "picture/colour.h"
#include "picture/picture_rows.h"
#include "platform/limits.h"
#include "platform/status.h"

// The blocks' rules (tiling, edge repeat, key) are block/block.h's.

struct GreyPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> level;  // 0..63, row by row
  std::vector<std::uint8_t> grey8;  // 0..255, row by row; empty when not asked for
};

// The four levels of the picture's block (bx, by), BlockLevels's rule.
inline std::array<unsigned, 4> BlockLevels(const GreyPicture& p, int bx, int by) {
  return BlockLevels(p.level.data(), p.width, p.height, bx, by);
}

// A pixel's level (GreyLevel) and its 8-bit grey (Grey8) are
// picture/colour.h's.

struct PictureOptions {
  std::uint64_t max_pixels = kDefaultMaxPixels;
  bool grey8 = true;   // also the 8-bit grey (psnr8 needs it)
  bool levels = true;  // the levels (the JPEG anchor needs only the grey)
  // When set, told the part of the picture's rows read so far as they come.
  std::function<void(double part)> progress = nullptr;
  // The threads a reader may hand on rows from at once (PictureSink::
  // RowThreads; 0: every core); `progress` is then called under a lock.
  int jobs = 1;
};

// The kinds of picture read, as messages name them.
inline constexpr char kPicturesRead[] = "GIF, PNG, JPEG, PGM, PPM and PBM";

// Reads a GIF (giflib: its first image), PNG (libpng), JPEG
// (libjpeg-turbo) or PGM, PPM or PBM (libnetpbm) picture at `path` ("-": standard input; a pipe is
// held as platform/input_file.h says), told apart by its first bytes, row by row into `sink`.
// Not ok when it cannot be read: kIo when it cannot be opened or read, kDamaged when it is no
// picture of these kinds or is damaged, kNoMemory, or the sink's refusal; rows already handed on
// are then to be dropped.
Status ReadPictureRows(const std::string& path, PictureSink& sink);

// The whole picture, one byte a pixel for the levels and one for the 8-bit
// grey, each only as `options` asks. A picture of more than options.max_pixels pixels is refused
// before anything is held (kLimit, the message naming the limit). Not ok, as ReadPictureRows,
// when it cannot be read; `out` is then untouched.
Status ReadPicture(const std::string& path, GreyPicture* out, const PictureOptions& options = {});

// The kinds of 8-bit grey picture written: PNG, and binary PGM (maxval
// 255, as `djpeg -pnm` gives a grey JPEG).
enum class PictureFormat { kPng, kPgm };
// PGM for a name ending in .pgm (in any case), PNG otherwise.
PictureFormat FormatForName(const std::string& path);

// A width x height 8-bit grey picture, its rows asked for in order from
// `row`, written through WriteOutput (platform/atomic_file.h) in `format`;
// a PNG packed for a picture of 2 x 2 blocks (PngPacking::kBlocks), as
// decode, decompress and eval write, deflated on `jobs` threads (0: the
// machine's cores; the bytes are the same for any).
Status WriteGrey8Rows(const std::string& path, PictureFormat format, int width, int height,
                      const std::function<const std::uint8_t*(int y)>& row, int jobs = 0);

// Whether a picture of `shape` keeps within `limit` pixels; kLimit, naming
// the limit and the option that raises it, otherwise.
Status WithinPixelLimit(const PictureShape& shape, std::uint64_t limit);

#endif  // CBGEN_PICTURE_GREY_PICTURE_H_

// A picture handed on row by row as a reader decodes it, so that whoever
// takes it holds only what it needs: its levels, or nothing past a row.
#ifndef CBGEN_PICTURE_PICTURE_ROWS_H_
#define CBGEN_PICTURE_PICTURE_ROWS_H_

#include <cstdint>
#include <string>

#include "platform/status.h"

// The reason a reader gives when it cannot hold a picture.
inline constexpr char kNoMemoryForPicture[] = "picture too large for the memory there is";

struct PictureShape {
  int width = 0;
  int height = 0;
  bool rows_in_order = true;  // false: rows (or parts of them) come in passes
};

// Pixels of row y: `count` of them, at columns x_start, x_start + x_step,
// ... A row of a non-interlaced picture is x_start 0, x_step 1, count
// width. The pixels are in 8-bit RGB, 3 bytes each (`rgb`), or, for a grey
// picture read into a sink that takes grey rows (PictureSink::TakesGrey),
// one byte each (`grey`: red, green and blue all that value; rgb null).
struct PictureRow {
  int y = 0;
  int x_start = 0;
  int x_step = 1;
  int count = 0;
  const std::uint8_t* rgb = nullptr;
  const std::uint8_t* grey = nullptr;
};

class PictureSink {
 public:
  virtual ~PictureSink() = default;
  // The picture's shape, before any row. Not ok refuses the picture,
  // saying why (too large, say): the reader then stops and gives that.
  virtual Status Begin(const PictureShape& shape) = 0;
  // Every pixel of the picture comes in exactly one row call.
  virtual void Row(const PictureRow& row) = 0;
  // Whether the rows of a grey picture may come as grey rows (one byte a
  // pixel) rather than RGB: the reader then leaves out making RGB of them.
  virtual bool TakesGrey() const { return false; }
  // The threads a reader may hand rows on from at once (ParallelFor's
  // `jobs`: 0 as many as there are cores), each row still in exactly one
  // call: Row must then be safe for distinct rows on several threads. 1
  // (the default): one call at a time, rows in order.
  virtual int RowThreads() const { return 1; }
};

#endif  // CBGEN_PICTURE_PICTURE_ROWS_H_

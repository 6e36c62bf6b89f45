// The painting half of the image pipeline, apart from the run's exits so
// that it can be driven in-process: from an open GIF file to the picture on
// the screen, in one of three layouts.
#ifndef CBGEN_SCREEN_PAINT_H_
#define CBGEN_SCREEN_PAINT_H_

#include <memory>
#include <string>

#include "platform/screen_rect.h"
#include "platform/status.h"

struct GifFileType;  // giflib's open file (picture/gif_file.h)

enum class Layout {
  kFits,        // not interlaced, fits the screen: centred, then turned grey
  kScaled,      // not interlaced, wider or taller: shrunk by one factor
  kInterlaced,  // interlaced, any size: rows in interlace order, centred or cut
};

// What the trainer is handed: the picture's top-left corner as the layout
// set it, and the image's own height and width.
struct Painting {
  Layout layout = Layout::kFits;
  ScreenRect rect;
};

// Reads up to the first image descriptor of the open file (extension
// blocks before it are skipped), loads the colour map into registers
// 0 .. 2^bits - 1 (the global map, or the image's own map when the file
// has no global one), paints the image row by row in its layout, decoding
// exactly `linhas` rows, and in the fits layout turns the rectangle grey.
// Graphics must be up.
//
// Not ok, with nothing painted and the file still open: kDamaged when no
// image descriptor can be read (the trailer or a byte that is no record
// comes first, or the data is cut short), or the image has no colour map
// at all, or width or height 0; kNoMemory when a row buffer cannot be
// allocated. A row that fails to decode is not a failure: it shows what
// was decoded and index 0 after it.
Status PaintFirstImage(GifFileType* MyGif, Painting* painting);

// The same painting a row at a time, so that training can take rows as
// soon as they are final (painted, turned grey in the fits layout, and
// never to be written again) while later ones are still being decoded, on
// a thread of their own, and painted. The screen at the end is
// PaintFirstImage's, pixel for pixel and register for register. An
// interlaced image is painted whole by Begin: its rows are final only at
// the end.
class RowPainter {
 public:
  RowPainter();
  ~RowPainter();
  RowPainter(const RowPainter&) = delete;
  RowPainter& operator=(const RowPainter&) = delete;

  // What PaintFirstImage does before its rows, and its failures (nothing
  // painted). With `ahead`, rows are decoded on a thread.
  Status Begin(GifFileType* MyGif, Painting* painting, bool ahead);
  // Paints until every screen row up to y is final.
  void Through(long long y);
  // Paints everything left.
  void Finish() { Through(kEverything); }
  // Stops decoding ahead: no giflib call is made after this returns.
  void Stop();

  static constexpr long long kEverything = 1LL << 62;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Opens the GIF file at `path` and paints its first image exactly as cbgen
// does (graphics must be up), then closes it. Not ok when cbgen would have
// ended the run with a message instead: the open's failure
// (GifFile::open_status), or "damaged GIF file" (kNoMemory where a buffer
// could not be had).
Status PaintGifFile(const std::string& path, Painting* painting);

#endif  // CBGEN_SCREEN_PAINT_H_

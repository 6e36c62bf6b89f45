// PNG files through libpng: the pictures and index maps the tool reads and
// writes. Every write goes through WriteOutput (platform/atomic_file.h): a
// failed one leaves nothing behind and an ordinary file as it was.
#ifndef CBGEN_PICTURE_PNG_FILE_H_
#define CBGEN_PICTURE_PNG_FILE_H_

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "picture/picture_rows.h"
#include "platform/status.h"

// The text chunk keyword an index map keeps the picture's size under, as
// "W H".
inline constexpr char kSizeKeyword[] = "cbtool-size";

// Any PNG picture, open as `file` at its start, row by row into `sink` as
// 8-bit RGB (grey, palette, 16-bit and alpha taken apart as libpng does: a
// 16-bit component keeps its top 8 bits, alpha is dropped). An interlaced
// picture's rows come pass by pass. kDamaged when the file is no PNG or is
// damaged, kNoMemory, or the sink's refusal.
Status ReadPngRows(std::FILE* file, PictureSink& sink);

// Row y of a picture being written: its bytes, valid until the next call.
using PngRowSource = std::function<const std::uint8_t*(int y)>;

// How a written PNG's rows are packed. kDefault: libpng's own choice (a
// filter chosen for each row, zlib level 6). kBlocks: for a picture made
// of a codebook's 2 x 2 blocks (decode's, decompress's): no filter and zlib
// level 4, several times faster and within a few per cent of kDefault's
// size, often below it (measured in src/picture/README.md); a photograph
// written so grows by more than half. Its rows are deflated in pieces of
// PngPieceRows rows on several threads, each piece seeing the 32 KiB
// before it, into one zlib stream: the same bytes for any number of
// threads.
enum class PngPacking { kDefault, kBlocks };

// The rows of a kBlocks piece: at least 256 KiB of a picture's filtered
// rows (a row is 1 + width x bit_depth / 8 bytes), at least one row.
int PngPieceRows(int width, int bit_depth);

// A grey PNG of width x height (`bit_depth` 8 or 16, 16-bit pixels given
// big-endian as PNG stores them), its rows asked for in order from `row`,
// with the size text chunk when `size_text` is not "". Written through
// WriteOutput: an ordinary file whole or not at all. `jobs` (0: the
// machine's cores) is how many threads deflate a kBlocks picture.
Status WritePngRows(const std::string& path, int width, int height, int bit_depth,
                    const std::string& size_text, const PngRowSource& row,
                    PngPacking packing = PngPacking::kDefault, int jobs = 0);

// An 8-bit grey picture of width x height.
Status WritePngGrey8(const std::string& path, int width, int height,
                     const std::vector<std::uint8_t>& grey);

// An index map: one 16-bit grey pixel per block, with the picture's size
// in a text chunk.
struct IndexMap {
  int width = 0;  // blocks across
  int height = 0;
  std::vector<std::uint16_t> index;  // row by row
  int picture_width = 0;             // from the text chunk; 0 when it has none
  int picture_height = 0;
};

Status WriteIndexMap(const std::string& path, const IndexMap& map);

// Reads an index map: a 16-bit grey PNG, with or without the size chunk.
// A size chunk that does not parse, or does not fit the map (the map must
// have ceil(W / 2) x ceil(H / 2) pixels), is kDamaged, as is any other
// PNG; kLimit past 256 MiB of pixels; kIo when it cannot be read.
Status ReadIndexMap(const std::string& path, IndexMap* out);

#endif  // CBGEN_PICTURE_PNG_FILE_H_

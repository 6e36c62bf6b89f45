// PNG files through libpng: the pictures and index maps the tool reads and
// writes. Every write goes through an OutputFile: a failed one leaves
// nothing behind and the path as it was.
#ifndef CBGEN_QUALITY_PNG_FILE_H_
#define CBGEN_QUALITY_PNG_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "display/gif_picture.h"

// The text chunk keyword an index map keeps the picture's size under, as
// "W H".
inline constexpr char kSizeKeyword[] = "cbtool-size";

// Any PNG picture as 8-bit RGB (grey, palette, 16-bit and alpha taken
// apart as libpng does; alpha dropped).
bool ReadPngRgb(const std::string& path, RgbPicture* out, std::string* error);

// An 8-bit grey picture of width x height.
bool WritePngGrey8(const std::string& path, int width, int height,
                   const std::vector<std::uint8_t>& grey, std::string* error);

// An index map: one 16-bit grey pixel per block, with the picture's size
// in a text chunk.
struct IndexMap {
  int width = 0;  // blocks across
  int height = 0;
  std::vector<std::uint16_t> index;  // row by row
  int picture_width = 0;             // from the text chunk; 0 when it has none
  int picture_height = 0;
};

bool WriteIndexMap(const std::string& path, const IndexMap& map, std::string* error);

// Reads an index map: a 16-bit grey PNG, with or without the size chunk.
// A size chunk that does not parse, or does not fit the map (the map must
// have ceil(W / 2) x ceil(H / 2) pixels), is an error.
bool ReadIndexMap(const std::string& path, IndexMap* out, std::string* error);

#endif  // CBGEN_QUALITY_PNG_FILE_H_

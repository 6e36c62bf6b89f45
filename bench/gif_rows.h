// giflib alone, the floor the benchmarks set a run against: a GIF's first
// image decoded row by row and dropped, nothing painted.
#ifndef CBGEN_BENCH_GIF_ROWS_H_
#define CBGEN_BENCH_GIF_ROWS_H_

#include <gif_lib.h>

#include <cstddef>
#include <vector>

// Reads `path`'s first image a row at a time, dropping each; false when
// the file does not open as a GIF.
inline bool DecodeAndDropRows(const char* path) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path, &error);
  if (gif == nullptr) return false;
  GifRecordType type = UNDEFINED_RECORD_TYPE;
  while (DGifGetRecordType(gif, &type) == GIF_OK && type == EXTENSION_RECORD_TYPE) {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) != GIF_OK) break;
    while (block != nullptr && DGifGetExtensionNext(gif, &block) == GIF_OK) {
    }
  }
  if (type == IMAGE_DESC_RECORD_TYPE && DGifGetImageDesc(gif) == GIF_OK) {
    std::vector<GifPixelType> row(static_cast<std::size_t>(gif->Image.Width));
    for (int j = 0; j < gif->Image.Height; ++j) DGifGetLine(gif, row.data(), gif->Image.Width);
  }
  DGifCloseFile(gif, &error);
  return true;
}

#endif  // CBGEN_BENCH_GIF_ROWS_H_

// The floor of a cbgen run: the work no trainer can avoid, as one process.
// Decodes the GIF's first image with giflib row by row, without painting,
// then writes a codebook of N neurons the safe way (a temporary file,
// fsync, rename), as teste.cod is written.
//
//   floor_probe PICTURE.gif N OUTPUT
#include <gif_lib.h>

#include <cstdlib>
#include <vector>

#include "codebook/codebook_file.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  int error = 0;
  GifFileType* gif = DGifOpenFileName(argv[1], &error);
  if (gif == nullptr) return 1;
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
  const std::vector<Neuron> W(static_cast<std::size_t>(std::atoi(argv[2])), Neuron{0, 0, 0, 0, 1});
  return WriteCodebook(argv[3], W).ok() ? 0 : 1;
}

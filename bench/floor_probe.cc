// The floor of a cbgen run: the work no trainer can avoid, as one process.
// Decodes the GIF's first image with giflib row by row, without painting,
// then writes a codebook of N neurons the safe way (a temporary file,
// fsync, rename), as teste.cod is written.
//
//   floor_probe PICTURE.gif N OUTPUT
#include <cstdlib>
#include <vector>

#include "codebook/codebook_file.h"
#include "gif_rows.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  if (!DecodeAndDropRows(argv[1])) return 1;
  const std::vector<Neuron> W(static_cast<std::size_t>(std::atoi(argv[2])), Neuron{0, 0, 0, 0, 1});
  return WriteCodebook(argv[3], W).ok() ? 0 : 1;
}

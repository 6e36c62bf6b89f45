// The codebook trainer: scans a screen rectangle in 2 x 2 windows into a
// growing competitive layer of at most 2400 neurons.
#ifndef CBGEN_CODEBOOK_KOHONEN_H_
#define CBGEN_CODEBOOK_KOHONEN_H_

#include <array>
#include <cstdint>
#include <vector>

inline constexpr int kMaxNeurons = 2400;

using Neuron = std::array<float, 5>;

enum class TrainingEnd {
  kComplete,      // the scan covered the rectangle
  kOutOfNeurons,  // the table reached 2400 neurons
};

struct TrainingResult {
  TrainingEnd end = TrainingEnd::kComplete;
  std::vector<Neuron> W;  // neurons in order of creation
};

// One training pass over the rectangle, reading pixels with getpixel and
// marking each new neuron with putpixel(…, 63). No console or file I/O and
// no exit: the caller decides what an outcome means.
TrainingResult TrainKohonen(int xpos, int ypos, int linhas, int colunas, std::uint8_t dim, float R0,
                            float alfa);

// The trainer as the program runs it: trains, then writes teste.cod in the
// current folder. When the table fills up it prints "Acabou Neuronios",
// reads one character from standard input and exits with 255, graphics
// still up and no file touched. When the file cannot be written it closes
// graphics, prints a message and exits with 255; any previous teste.cod
// stays as it was.
void GeradorKohonen(int xpos, int ypos, int linhas, int colunas, std::uint8_t dim, float R0,
                    float alfa);

#endif  // CBGEN_CODEBOOK_KOHONEN_H_

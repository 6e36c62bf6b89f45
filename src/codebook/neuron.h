// A neuron: its five weights, the window vector's components (top-left,
// top-right, bottom-left and bottom-right pixel, then the augmented one).
#ifndef CBGEN_CODEBOOK_NEURON_H_
#define CBGEN_CODEBOOK_NEURON_H_

#include <array>

using Neuron = std::array<float, 5>;

#endif  // CBGEN_CODEBOOK_NEURON_H_

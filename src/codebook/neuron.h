// A neuron: its five weights, the window vector's components (top-left,
// top-right, bottom-left and bottom-right pixel, then the augmented one).
#ifndef CBGEN_CODEBOOK_NEURON_H_
#define CBGEN_CODEBOOK_NEURON_H_

#include <array>
#include <cstddef>

using Neuron = std::array<float, 5>;

// The squared distance between two neurons' weights, summed in double in
// component order.
inline double SquaredDistance(const Neuron& a, const Neuron& b) {
  double d = 0;
  for (std::size_t j = 0; j < 5; ++j) {
    const double e = static_cast<double>(a[j]) - b[j];
    d += e * e;
  }
  return d;
}

#endif  // CBGEN_CODEBOOK_NEURON_H_

// Window vectors: the raw pixel components of one window, completed with an
// augmented component and scaled to unit length.
#ifndef CBGEN_CODEBOOK_NORMALIZE_H_
#define CBGEN_CODEBOOK_NORMALIZE_H_

#include <cstdint>

// Reads x[0 .. dim-1] (raw components, each at most 4 * 255), writes the
// augmented component into x[dim] and the unit vector into X_Norm[0 .. dim].
// dim is 1 .. 4; both arrays hold dim + 1 elements.
//
// The augmented component is the integer square root of M*M - sum(x[i]^2),
// M = trunc(sqrt(dim) * 256) (512 for dim 4), so that the completed vector
// has a length close to M; the vector is then divided by its actual length.
// When the raw components are too bright for that (the sum of squares
// exceeds M*M, which colour indices above 63 can cause) the augmented
// component is 0 and the vector is still divided by its actual length, so
// every component is finite. Never fails.
void Normaliza_X(std::uint16_t* x, float* X_Norm, std::uint8_t dim);

// Normaliza_X with dim 4 for `n` windows at once: raw[4 k .. 4 k + 3] are
// window k's raw components, X[5 k .. 5 k + 4] receive its unit vector,
// bit for bit what Normaliza_X gives. The fastest kernel the CPU runs is
// chosen on the first call (AVX2 where it has it; why the results are the
// same: README.md, "Normalising a row of windows").
void NormalizeWindows(const std::uint16_t* raw, int n, float* X);

// The two kernels, for tests and benchmarks: the plain loop, and the AVX2
// one (only on a CPU that has AVX2; NormalizeWindowsAvx2Available()).
void NormalizeWindowsScalar(const std::uint16_t* raw, int n, float* X);
void NormalizeWindowsAvx2(const std::uint16_t* raw, int n, float* X);
bool NormalizeWindowsAvx2Available();

#endif  // CBGEN_CODEBOOK_NORMALIZE_H_

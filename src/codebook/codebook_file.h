// The codebook file teste.cod:
//
//   offset      size  content
//   0           2     N, the number of neurons, unsigned 16-bit little-endian
//   2 + 20 * k  20    neuron k: 5 IEEE 754 single floats, little-endian
//
// No header, no padding: 2 + 20 * N bytes.
#ifndef CBGEN_CODEBOOK_CODEBOOK_FILE_H_
#define CBGEN_CODEBOOK_CODEBOOK_FILE_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "codebook/kohonen.h"

// The file's bytes for the neurons W (at most 65535 of them).
std::vector<std::uint8_t> CodebookBytes(std::span<const Neuron> W);

// Writes the file at `path` through a temporary file in the same folder,
// renamed over `path` once complete. Returns false on any failure; then
// the temporary file is gone and a previous file at `path` is unchanged.
bool WriteCodebook(const std::string& path, std::span<const Neuron> W);

#endif  // CBGEN_CODEBOOK_CODEBOOK_FILE_H_

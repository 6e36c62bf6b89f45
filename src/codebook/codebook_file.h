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

#include "codebook/neuron.h"
#include "platform/limits.h"
#include "platform/status.h"

// The file's bytes for the neurons W; empty (no file is that short) when W
// holds more than kMaxCodebookNeurons (platform/limits.h), whose count
// would not fit.
std::vector<std::uint8_t> CodebookBytes(std::span<const Neuron> W);

// Writes the file at `path` through WriteFileAtomically (atomic_file.h,
// which says how it works and fails): whole or not at all, a previous file
// exactly as it was on any failure. Also fails (kLimit) when W holds more
// than kMaxCodebookNeurons.
Status WriteCodebook(const std::string& path, std::span<const Neuron> W);

// The same through WriteOutput (atomic_file.h): "-" is standard output,
// and a pipe or device is written as it is.
Status WriteCodebookOutput(const std::string& path, std::span<const Neuron> W);

#endif  // CBGEN_CODEBOOK_CODEBOOK_FILE_H_

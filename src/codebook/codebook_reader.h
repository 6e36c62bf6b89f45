// Reading a codebook file strictly (its layout: codebook/codebook_file.h).
#ifndef CBGEN_CODEBOOK_CODEBOOK_READER_H_
#define CBGEN_CODEBOOK_CODEBOOK_READER_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "codebook/neuron.h"
#include "platform/status.h"

// The neurons in `bytes`, which must be exactly 2 + 20 * N bytes with
// N >= 1 the count they start with. kDamaged saying what is wrong (and
// *out untouched) otherwise. Non-finite weights are read as they are.
Status ParseCodebook(std::span<const std::uint8_t> bytes, std::vector<Neuron>* out);

// The same for the file at `path`; kIo for a file that cannot be read.
Status ReadCodebook(const std::string& path, std::vector<Neuron>* out);

#endif  // CBGEN_CODEBOOK_CODEBOOK_READER_H_

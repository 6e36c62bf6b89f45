// Reading a codebook file strictly (its layout: codebook/codebook_file.h).
#ifndef CBGEN_CODEBOOK_CODEBOOK_READER_H_
#define CBGEN_CODEBOOK_CODEBOOK_READER_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "codebook/neuron.h"

// The neurons in `bytes`, which must be exactly 2 + 20 * N bytes with
// N >= 1 the count they start with. False, with `error` saying what is
// wrong (and *out untouched), otherwise. Non-finite weights are read as
// they are.
bool ParseCodebook(std::span<const std::uint8_t> bytes, std::vector<Neuron>* out,
                   std::string* error);

// The same for the file at `path`; `error` also tells a file that cannot be
// read.
bool ReadCodebook(const std::string& path, std::vector<Neuron>* out, std::string* error);

#endif  // CBGEN_CODEBOOK_CODEBOOK_READER_H_

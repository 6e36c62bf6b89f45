#include "codebook/codebook_reader.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/input_file.h"
#include "platform/limits.h"
#include "platform/little_endian.h"

bool ParseCodebook(std::span<const std::uint8_t> bytes, std::vector<Neuron>* out,
                   std::string* error) {
  if (bytes.size() < 2) {
    *error = "too short for a codebook (" + std::to_string(bytes.size()) + " bytes)";
    return false;
  }
  const std::size_t n = DecodeFixed16(bytes.data());
  if (n == 0) {
    *error = "holds no neuron (count 0)";
    return false;
  }
  if (bytes.size() != 2 + 20 * n) {
    *error = "is " + std::to_string(bytes.size()) + " bytes, but its count " + std::to_string(n) +
             " makes " + std::to_string(2 + 20 * n);
    return false;
  }
  std::vector<Neuron> neurons(n);
  for (std::size_t k = 0; k < n; ++k) {
    for (std::size_t j = 0; j < 5; ++j) {
      neurons[k][j] = std::bit_cast<float>(DecodeFixed32(bytes.data() + 2 + 20 * k + 4 * j));
    }
  }
  *out = std::move(neurons);
  return true;
}

bool ReadCodebook(const std::string& path, std::vector<Neuron>* out, std::string* error) {
  InputFile input;
  if (!OpenInput(path, &input, error)) return false;
  // The largest count a file can hold, and one byte more to see a longer one.
  std::vector<std::uint8_t> bytes(2 + 20 * kMaxCodebookNeurons + 1);
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), input.get());
  if (std::ferror(input.get()) != 0) {
    *error = "cannot be read";
    return false;
  }
  bytes.resize(got);
  return ParseCodebook(bytes, out, error);
}

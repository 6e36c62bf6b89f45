#include "codebook/codebook_file.h"

#include <bit>

#include "platform/atomic_file.h"
#include "platform/little_endian.h"

std::vector<std::uint8_t> CodebookBytes(std::span<const Neuron> W) {
  std::vector<std::uint8_t> bytes;
  if (W.size() > kMaxCodebookNeurons) return bytes;
  bytes.reserve(2 + 20 * W.size());
  PutFixed16(&bytes, static_cast<std::uint16_t>(W.size()));
  for (const Neuron& neuron : W) {
    for (float v : neuron) PutFixed32(&bytes, std::bit_cast<std::uint32_t>(v));
  }
  return bytes;
}

namespace {

bool WriteWith(bool (*write)(const std::string&, std::span<const std::uint8_t>, std::string*),
               const std::string& path, std::span<const Neuron> W, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  const std::vector<std::uint8_t> bytes = CodebookBytes(W);
  if (bytes.empty()) {
    *error = "too many neurons for the file's 16-bit count";
    return false;
  }
  return write(path, bytes, error);
}

}  // namespace

bool WriteCodebook(const std::string& path, std::span<const Neuron> W, std::string* error) {
  return WriteWith(WriteFileAtomically, path, W, error);
}

bool WriteCodebookOutput(const std::string& path, std::span<const Neuron> W, std::string* error) {
  return WriteWith(WriteOutput, path, W, error);
}

/*
 * Lays the neurons out in one memory buffer and hands it to a writer. The two public write
 * functions differ only in the writer they pass to WriteWith, so both share the limit check, which
 * comes before the path is touched.
 */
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

Status WriteWith(Status (*write)(const std::string&, std::span<const std::uint8_t>),
                 const std::string& path, std::span<const Neuron> W) {
  const std::vector<std::uint8_t> bytes = CodebookBytes(W);
  // Zero neurons still give the two count bytes, so empty can only mean too many.
  if (bytes.empty()) return Status::Limit("too many neurons for the file's 16-bit count");
  return write(path, bytes);
}

}  // namespace

Status WriteCodebook(const std::string& path, std::span<const Neuron> W) {
  return WriteWith(WriteFileAtomically, path, W);
}

Status WriteCodebookOutput(const std::string& path, std::span<const Neuron> W) {
  return WriteWith(WriteOutput, path, W);
}

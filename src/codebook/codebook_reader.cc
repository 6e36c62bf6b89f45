/*
 * Turns a codebook file's bytes into neurons, accepting only a length that matches the leading
 * count. ReadCodebook loads the file into a bounded buffer and hands it to ParseCodebook. That
 * tries the strict parse first and looks at the file's kind only once it has failed.
 */
#include "codebook/codebook_reader.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_kind.h"
#include "platform/input_file.h"
#include "platform/limits.h"
#include "platform/little_endian.h"

namespace {

Status ParseCodebookBytes(std::span<const std::uint8_t> bytes, std::vector<Neuron>* out) {
  if (bytes.size() < 2) {
    return Status::Damaged("too short for a codebook (" + std::to_string(bytes.size()) + " bytes)");
  }
  const std::size_t n = DecodeFixed16(bytes.data());
  if (n == 0) return Status::Damaged("holds no neuron (count 0)");
  // This equality also bounds the reads below: with n = 2 the last weight starts at 2 + 20 + 16 =
  // 38 and ends at 42, the size required.
  if (bytes.size() != 2 + 20 * n) {
    return Status::Damaged("is " + std::to_string(bytes.size()) + " bytes, but its count " +
                           std::to_string(n) + " makes " + std::to_string(2 + 20 * n));
  }
  std::vector<Neuron> neurons(n);
  for (std::size_t k = 0; k < n; ++k) {
    for (std::size_t j = 0; j < 5; ++j) {
      neurons[k][j] = std::bit_cast<float>(DecodeFixed32(bytes.data() + 2 + 20 * k + 4 * j));
    }
  }
  *out = std::move(neurons);
  return {};
}

}  // namespace

Status ParseCodebook(std::span<const std::uint8_t> bytes, std::vector<Neuron>* out) {
  Status s = ParseCodebookBytes(bytes, out);
  if (s.ok()) return s;
  // A file of another kind is named, rather than what its bytes fail.
  const std::string kind =
      FileKind(bytes.first(std::min<std::size_t>(bytes.size(), 8)), bytes.size());
  // Damaged bytes still taken for a codebook, or of no known kind, keep the parse's more exact
  // message.
  if (!kind.empty() && kind != "a codebook")
    return Status::Damaged("is " + kind + ", not a codebook");
  return s;
}

Status ReadCodebook(const std::string& path, std::vector<Neuron>* out) {
  InputFile input;
  if (Status s = OpenInput(path, &input); !s.ok()) return s;
  // The largest count a file can hold, and one byte more to see a longer one.
  std::vector<std::uint8_t> bytes(2 + 20 * kMaxCodebookNeurons + 1);
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), input.get());
  if (std::ferror(input.get()) != 0) return Status::Io("cannot be read");
  // A short read is normal here; the cut lets the size check see the length really read.
  bytes.resize(got);
  return ParseCodebook(bytes, out);
}

// libFuzzer harness for the index stream reader: any bytes either give a
// map of the size their header says, each index below N, or an error,
// never a crash. Each input is read as it is (the CRC refuses nearly all),
// then again with its header's codebook fields, length and CRC made good,
// so that the coded indices reach the model.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "codebook/codebook_reader.h"
#include "codec/index_stream.h"
#include "platform/little_endian.h"

namespace {

// The seeds' codebook (tests/tool/streams/README.md).
const std::vector<Neuron>& Codebook() {
  static const std::vector<Neuron> W = [] {
    std::vector<Neuron> w;
    if (!ReadCodebook(CBGEN_STREAM_CODEBOOK, &w).ok()) std::abort();
    return w;
  }();
  return W;
}

void Check(const std::vector<std::uint8_t>& bytes) {
  const std::vector<Neuron>& W = Codebook();
  DecodedIndices out;
  // A small limit keeps each input quick: the reader's own checks are the
  // same at any limit.
  const Status s = DecompressIndices(bytes, W, &out, std::uint64_t{1} << 20);
  if (s.ok()) {
    const std::size_t blocks = static_cast<std::size_t>(BlocksAcross(out.width)) *
                               static_cast<std::size_t>(BlocksAcross(out.height));
    if (out.index.size() != blocks) std::abort();
    for (std::uint16_t i : out.index) {
      if (i >= W.size()) std::abort();
    }
  } else if (s.message().empty()) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  Check(bytes);
  if (size >= kStreamHeaderBytes + kStreamTrailerBytes) {
    const std::vector<Neuron>& W = Codebook();
    EncodeFixed16(&bytes[13], static_cast<std::uint16_t>(W.size()));
    EncodeFixed32(&bytes[15], CodebookCrc(W));
    EncodeFixed32(&bytes[19], static_cast<std::uint32_t>(size - 27));
    const std::size_t end = size - kStreamTrailerBytes;
    EncodeFixed32(&bytes[end],
                  static_cast<std::uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(end))));
    Check(bytes);
  }
  return 0;
}

// libFuzzer harness for the index stream reader: any bytes either give a
// map of the size their header says, each index below N, or an error,
// never a crash, and a stream file of those bytes is read whole or
// refused as they are. Each input is read as it is (the CRC refuses
// nearly all), then again with its header's codebook fields, length and
// CRC made good, so that the coded indices (for version 2, the slice
// table) reach the checks and the model; and for version 2 once more with
// its tools, slice height and count and its slice table made good too
// (the slices' lengths as given, as far as the bytes go), so that the
// slices reach the model.
// A map decoded is reconstructed and filtered as its tools say: every
// level 0 .. 63, and the 8-bit picture (the restoration filter's block
// read, when the tools name it) of the picture's size, which decompress's
// bands of rows give too.
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "block/block.h"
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
  // The same bytes as a file: read whole, or refused as they are.
  static const std::string path = "/tmp/cbtool-stream-fuzz-" + std::to_string(getpid());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  std::vector<std::uint8_t> read;
  const Status r = ReadStreamFile(path, &read, std::uint64_t{1} << 20);
  if (r.ok() ? read != bytes : r.code() != s.code() || r.message() != s.message()) std::abort();
  if (s.ok()) {
    const std::size_t blocks = static_cast<std::size_t>(BlocksAcross(out.width)) *
                               static_cast<std::size_t>(BlocksAcross(out.height));
    if (out.index.size() != blocks) std::abort();
    for (std::uint16_t i : out.index) {
      if (i >= W.size()) std::abort();
    }
    // The block-edge filter the stream names, on the reconstruction.
    const std::vector<std::uint8_t> levels = DecodedLevels(W, out, 1);
    if (levels.size() != static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height))
      std::abort();
    for (std::uint8_t v : levels) {
      if (v > 63) std::abort();
    }
    if (out.tools.Has(StreamTools::kRestore) != out.restore.has_value()) std::abort();
    const std::vector<std::uint8_t> grey8 = DecodedGrey8(W, out, 1);
    if (grey8.size() != levels.size()) std::abort();
    // The rows decompress rebuilds a band of 64 at a time, each from its
    // own block rows, are the whole picture's.
    const std::vector<std::array<std::uint8_t, 4>> block = NeuronLevels(W);
    const auto width = static_cast<std::size_t>(out.width);
    std::vector<std::uint8_t> rows;
    for (int first = 0; first < out.height; first += 64) {
      const int end = std::min(out.height, first + 64);
      rows.resize(width * static_cast<std::size_t>(end - first));
      DecodedGrey8Rows(block, out, first, end, rows.data());
      if (!std::equal(rows.begin(), rows.end(),
                      grey8.begin() + static_cast<std::ptrdiff_t>(width * std::size_t(first))))
        std::abort();
    }
  } else if (s.message().empty()) {
    std::abort();
  }
}

// The CRC-32 at the end of `bytes` made good.
void Reseal(std::vector<std::uint8_t>* bytes) {
  const std::size_t end = bytes->size() - kStreamTrailerBytes;
  EncodeFixed32(&(*bytes)[end],
                static_cast<std::uint32_t>(crc32(0, bytes->data(), static_cast<uInt>(end))));
}

// A version-2 stream's tools, slice height and count, and slice table
// made to fit its size and its bytes (at least the header, one slice
// entry and the CRC), the CRC made good.
void MakeSlicesGood(std::vector<std::uint8_t>* bytes) {
  std::vector<std::uint8_t>& b = *bytes;
  const std::uint32_t height = DecodeFixed32(&b[9]);
  const std::uint32_t down = height / 2 + height % 2;
  if (down == 0) return;
  std::uint32_t rows = 1 + DecodeFixed32(&b[27]) % down;
  std::uint64_t count = (down + rows - 1) / rows;
  const std::size_t fixed = kStreamHeaderBytes + kStreamTrailerBytes;
  if (fixed + kSliceEntryBytes * count > b.size()) rows = down, count = 1;
  // The tools this build knows, the filter's bit as its strength says
  // (both or neither), so that the filter runs on what the slices give.
  std::uint32_t tools = DecodeFixed32(&b[23]) & StreamTools::kKnown;
  tools = (tools & StreamTools::kDeblockStrength) != 0 ? tools | StreamTools::kDeblock
                                                       : tools & ~StreamTools::kDeblock;
  EncodeFixed32(&b[27], rows);
  EncodeFixed32(&b[31], static_cast<std::uint32_t>(count));
  const std::size_t coded = b.size() - fixed - kSliceEntryBytes * count;
  EncodeFixed32(&b[19], static_cast<std::uint32_t>(coded));
  // The restoration filter's block where the bytes hold one (the slices
  // after it), its bit cleared where they do not.
  std::uint32_t offset = 0;
  if ((tools & StreamTools::kRestore) != 0) {
    RestoreFilter filter;
    std::size_t block = 0;
    const std::size_t start = kStreamHeaderBytes + kSliceEntryBytes * count;
    if (ReadRestoreBlock(std::span(b).subspan(start, coded), &filter, &block).ok())
      offset = static_cast<std::uint32_t>(block);
    else
      tools &= ~StreamTools::kRestore;
  }
  EncodeFixed32(&b[23], tools);
  for (std::size_t s = 0; s < count; ++s) {
    std::uint8_t* entry = &b[kStreamHeaderBytes + kSliceEntryBytes * s];
    const std::uint32_t left = static_cast<std::uint32_t>(coded) - offset;
    const std::uint32_t length = s + 1 == count ? left : std::min(DecodeFixed32(entry + 4), left);
    EncodeFixed32(entry, offset);
    EncodeFixed32(entry + 4, length);
    offset += length;
  }
  Reseal(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  Check(bytes);
  const bool v2 = size > 4 && bytes[4] == 2;
  const std::size_t header = v2 ? kStreamHeaderBytes : kStreamV1HeaderBytes;
  if (size >= header + kStreamTrailerBytes) {
    const std::vector<Neuron>& W = Codebook();
    EncodeFixed16(&bytes[13], static_cast<std::uint16_t>(W.size()));
    EncodeFixed32(&bytes[15], CodebookCrc(W));
    if (v2) {
      // L as the slice count leaves it, when it leaves any.
      const std::uint64_t table = kSliceEntryBytes * std::uint64_t{DecodeFixed32(&bytes[31])};
      if (header + table + kStreamTrailerBytes <= size)
        EncodeFixed32(&bytes[19], static_cast<std::uint32_t>(size - header - table - 4));
    } else {
      EncodeFixed32(&bytes[19], static_cast<std::uint32_t>(size - header - kStreamTrailerBytes));
    }
    Reseal(&bytes);
    Check(bytes);
    if (v2 && size >= header + kSliceEntryBytes + kStreamTrailerBytes) {
      MakeSlicesGood(&bytes);
      Check(bytes);
    }
  }
  return 0;
}

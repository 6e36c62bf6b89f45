// The compressed index stream: a picture's index map coded by its
// neighbours (codec/index_model.h), with what is needed to check it.
// All integers little-endian:
//
//   offset  size  content
//   0       4     magic "CBIX"
//   4       1     version, 1
//   5       4     the picture's width in pixels, 1 .. 2^31 - 1
//   9       4     its height
//   13      2     N, the codebook's neuron count, 1 .. kMaxCodebookNeurons
//   15      4     the CRC-32 (zlib's crc32) of the codebook file's bytes
//   19      4     L, the coded indices' length in bytes
//   23      L     the coded indices: ceil(width / 2) x ceil(height / 2)
//   23 + L  4     the CRC-32 of bytes 0 .. 22 + L
//
// The file is exactly 27 + L bytes.
#ifndef CBGEN_CODEC_INDEX_STREAM_H_
#define CBGEN_CODEC_INDEX_STREAM_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "codebook/neuron.h"
#include "picture/grey_picture.h"
#include "platform/status.h"

inline constexpr std::size_t kStreamHeaderBytes = 23;
inline constexpr std::size_t kStreamTrailerBytes = 4;

// The stream's size for a map whose coded indices take `coded` bytes.
inline std::uint64_t StreamBytes(std::size_t coded) {
  return kStreamHeaderBytes + coded + kStreamTrailerBytes;
}

// The CRC-32 of the codebook file's bytes for W (codebook/codebook_file.h).
std::uint32_t CodebookCrc(std::span<const Neuron> W);

// The stream for the index map of a width x height picture (`index`: its
// BlocksAcross(width) x BlocksAcross(height) indices, row by row, each
// below W.size()) coded with codebook W (1 .. kMaxCodebookNeurons). When one
// of these is not so, *out is untouched and the status says which: a
// codebook of more neurons kLimit, anything else kBadArgument.
Status CompressIndices(std::span<const Neuron> W, std::span<const std::uint16_t> index, int width,
                       int height, std::vector<std::uint8_t>* out);

// The stream for a map already coded: `coded` is what CodeIndexMap (or an
// IndexMapCoder given the map) gives for the index map of a width x height
// picture with codebook W, which CompressIndices has checked or would
// pass. The bytes CompressIndices gives for that map; kLimit only when the
// coded indices are too long for a stream.
Status WrapCodedIndices(std::span<const Neuron> W, std::span<const std::uint8_t> coded, int width,
                        int height, std::vector<std::uint8_t>* out);

struct StreamHeader {
  int width = 0;
  int height = 0;
  int neurons = 0;
  std::uint32_t codebook_crc = 0;
  std::uint32_t coded_bytes = 0;  // L
};

// The header of `bytes`, checked before anything is held: a foreign file
// (no magic), another version, a torn file (shorter than its header, or
// than 27 + L), bytes past its end, a size of 0 or more than
// `max_pixels` pixels (the message naming the limit, as a picture's),
// more blocks than L coded bytes can give, or a CRC that does not match:
// kDamaged saying which (kLimit for the size past `max_pixels`).
Status ReadStreamHeader(std::span<const std::uint8_t> bytes, StreamHeader* header,
                        std::uint64_t max_pixels = kDefaultMaxPixels);

// The bytes of the stream file at `path` ("-": standard input; opened as
// platform/input_file.h says), its header read and checked first (as
// ReadStreamHeader does, the CRC aside, the file's length standing for the
// stream's), so that nothing is held for a foreign, torn or oversized
// file; a pipe is read no further than its header promises and a byte.
// kIo when it cannot be opened or read (or is no ordinary file, or changes
// while read), the header's status otherwise.
Status ReadStreamFile(const std::string& path, std::vector<std::uint8_t>* out,
                      std::uint64_t max_pixels = kDefaultMaxPixels);

struct DecodedIndices {
  int width = 0;  // the picture's, in pixels
  int height = 0;
  std::vector<std::uint16_t> index;  // BlocksAcross(width) x BlocksAcross(height), each below N
};

// The index map `bytes` holds, decoded with W: its header checked as
// ReadStreamHeader does, then that it was coded with W (another neuron
// count: both counts named; the same count but other bytes: the CRCs
// named), then the indices. Otherwise *out is untouched and the status
// says why: the header's, kBadArgument for a stream of another codebook
// (the stream itself is sound), kDamaged for the indices; a stream that
// passes its CRC but decodes to no index map, or leaves bytes over, is
// refused, never given as a map.
Status DecompressIndices(std::span<const std::uint8_t> bytes, std::span<const Neuron> W,
                         DecodedIndices* out, std::uint64_t max_pixels = kDefaultMaxPixels);

#endif  // CBGEN_CODEC_INDEX_STREAM_H_

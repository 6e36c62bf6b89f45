#include "codec/index_stream.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "codebook/codebook_file.h"
#include "codec/index_model.h"
#include "platform/file_kind.h"
#include "platform/input_file.h"
#include "platform/limits.h"
#include "platform/little_endian.h"
#include "platform/plural.h"
#include "vq/vq.h"

namespace {

constexpr std::uint8_t kMagic[4] = {'C', 'B', 'I', 'X'};
constexpr std::uint8_t kVersion = 1;

// The most blocks one coded byte of version 1 can give: the model codes a
// bit for every block but the first, and the range decoder reads a byte
// for at most 5,698 bits; so a stream saying more blocks than this many
// times L is refused before anything is held for its map (README.md).
constexpr std::uint64_t kMostBlocksPerCodedByte = 8192;

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes the length as 32 bits: long spans go in pieces.
  while (!bytes.empty()) {
    const std::size_t piece = std::min<std::size_t>(bytes.size(), 1u << 30);
    crc = crc32(crc, bytes.data(), static_cast<uInt>(piece));
    bytes = bytes.subspan(piece);
  }
  return static_cast<std::uint32_t>(crc);
}

std::string Hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", v);
  return text;
}

}  // namespace

std::uint32_t CodebookCrc(std::span<const Neuron> W) { return Crc32(CodebookBytes(W)); }

Status CompressIndices(std::span<const Neuron> W, std::span<const std::uint16_t> index, int width,
                       int height, std::vector<std::uint8_t>* out) {
  if (W.empty() || W.size() > kMaxCodebookNeurons) {
    std::string why = "a codebook of " + std::to_string(W.size()) + " neurons (" +
                      LimitRangeText(Limit::kCodebookNeurons) + " can be coded)";
    return W.empty() ? Status::BadArgument(std::move(why)) : Status::Limit(std::move(why));
  }
  if (width < 1 || height < 1) {
    return Status::BadArgument("a picture of " + std::to_string(width) + " x " +
                               std::to_string(height) + " pixels");
  }
  const int across = BlocksAcross(width), down = BlocksAcross(height);
  if (index.size() != static_cast<std::size_t>(across) * static_cast<std::size_t>(down)) {
    return Status::BadArgument(std::to_string(index.size()) + " indices for a picture of " +
                               std::to_string(across) + " x " + std::to_string(down) + " blocks");
  }
  if (Status past = IndexPastCodebook(index, W.size()); !past.ok()) return past;
  return WrapCodedIndices(W, CodeIndexMap(MakeModelCodebook(W), index, across, down), width, height,
                          out);
}

Status WrapCodedIndices(std::span<const Neuron> W, std::span<const std::uint8_t> coded, int width,
                        int height, std::vector<std::uint8_t>* out) {
  if (coded.size() > 0xFFFFFFFFu - kStreamHeaderBytes - kStreamTrailerBytes) {
    return Status::Limit("the coded indices are too long for the stream");
  }
  std::vector<std::uint8_t> bytes(kMagic, kMagic + 4);
  bytes.reserve(kStreamHeaderBytes + coded.size() + kStreamTrailerBytes);
  bytes.push_back(kVersion);
  PutFixed32(&bytes, static_cast<std::uint32_t>(width));
  PutFixed32(&bytes, static_cast<std::uint32_t>(height));
  PutFixed16(&bytes, static_cast<std::uint16_t>(W.size()));
  PutFixed32(&bytes, CodebookCrc(W));
  PutFixed32(&bytes, static_cast<std::uint32_t>(coded.size()));
  bytes.insert(bytes.end(), coded.begin(), coded.end());
  PutFixed32(&bytes, Crc32(bytes));
  *out = std::move(bytes);
  return {};
}

namespace {

// The header's checks that need only its bytes and the stream's length.
Status CheckHeader(std::span<const std::uint8_t> bytes, std::uint64_t length, StreamHeader* header,
                   std::uint64_t max_pixels) {
  if (length == 0) return Status::Damaged("empty: no index stream");
  if (std::memcmp(bytes.data(), kMagic, std::min<std::size_t>(bytes.size(), 4)) != 0) {
    // A file of another kind is named.
    const std::string kind = FileKind(bytes, length);
    return Status::Damaged(kind.empty() ? "not an index stream (no CBIX magic)"
                                        : "is " + kind + ", not an index stream (no CBIX magic)");
  }
  if (bytes.size() < kStreamHeaderBytes) {
    return Status::Damaged("torn: " + std::to_string(bytes.size()) + " bytes, shorter than the " +
                           std::to_string(kStreamHeaderBytes) + "-byte header");
  }
  if (bytes[4] != kVersion) {
    return Status::Damaged("version " + std::to_string(bytes[4]) +
                           " of the index stream; this cbtool reads " + std::to_string(kVersion));
  }
  const std::uint32_t width = DecodeFixed32(&bytes[5]), height = DecodeFixed32(&bytes[9]);
  StreamHeader h;
  h.neurons = DecodeFixed16(&bytes[13]);
  h.codebook_crc = DecodeFixed32(&bytes[15]);
  h.coded_bytes = DecodeFixed32(&bytes[19]);
  if (width < 1 || height < 1 || width > INT_MAX || height > INT_MAX || h.neurons < 1) {
    return Status::Damaged("damaged: a picture of " + std::to_string(width) + " x " +
                           std::to_string(height) + " pixels and " + std::to_string(h.neurons) +
                           " neurons");
  }
  h.width = static_cast<int>(width);
  h.height = static_cast<int>(height);
  if (Status s = WithinPixelLimit({h.width, h.height, true}, max_pixels); !s.ok()) return s;
  const std::uint64_t whole =
      std::uint64_t{kStreamHeaderBytes} + h.coded_bytes + kStreamTrailerBytes;
  if (length < whole) {
    return Status::Damaged("torn: " + std::to_string(length) + " bytes of the " +
                           std::to_string(whole) + " its header promises");
  }
  if (length > whole) {
    return Status::Damaged(std::to_string(length - whole) + " bytes past the stream's " +
                           std::to_string(whole));
  }
  const std::uint64_t blocks = static_cast<std::uint64_t>(BlocksAcross(h.width)) *
                               static_cast<std::uint64_t>(BlocksAcross(h.height));
  if (blocks > kMostBlocksPerCodedByte * h.coded_bytes) {
    return Status::Damaged("damaged: " + std::to_string(blocks) + " blocks, more than " +
                           std::to_string(h.coded_bytes) + " coded bytes can give");
  }
  *header = h;
  return {};
}

}  // namespace

Status ReadStreamHeader(std::span<const std::uint8_t> bytes, StreamHeader* header,
                        std::uint64_t max_pixels) {
  StreamHeader h;
  if (Status s = CheckHeader(bytes.first(std::min(bytes.size(), kStreamHeaderBytes)), bytes.size(),
                             &h, max_pixels);
      !s.ok()) {
    return s;
  }
  const std::size_t end = bytes.size() - kStreamTrailerBytes;
  if (Crc32(bytes.first(end)) != DecodeFixed32(&bytes[end])) {
    return Status::Damaged("damaged: its CRC-32 does not match its bytes");
  }
  *header = h;
  return {};
}

Status ReadStreamFile(const std::string& path, std::vector<std::uint8_t>* out,
                      std::uint64_t max_pixels) {
  InputFile input;
  if (Status s = OpenInput(path, &input); !s.ok()) return s;
  std::FILE* f = input.get();
  std::uint8_t head[kStreamHeaderBytes];
  const std::size_t got = std::fread(head, 1, sizeof head, f);
  if (std::ferror(f) != 0) return Status::Io(std::strerror(errno));
  // A file's length is known before it is read; a pipe's is taken to be
  // what its header promises until it is read that far (and a byte more).
  std::uint64_t length = 0;
  if (input.kept()) {
    length = got < kStreamHeaderBytes ? got
                                      : std::uint64_t{kStreamHeaderBytes} +
                                            DecodeFixed32(&head[19]) + kStreamTrailerBytes;
  } else {
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
      return Status::Io("not an ordinary file");
    }
    length = static_cast<std::uint64_t>(st.st_size);
  }
  StreamHeader h;
  if (Status s = CheckHeader({head, got}, length, &h, max_pixels); !s.ok()) return s;
  std::vector<std::uint8_t> bytes(head, head + got);
  // A pipe's bytes are held as they come, never more than it gave.
  const std::size_t want = static_cast<std::size_t>(length) + (input.kept() ? 1 : 0);
  const std::size_t chunk = input.kept() ? std::size_t{1} << 20 : want;
  while (bytes.size() < want) {
    const std::size_t at = bytes.size();
    bytes.resize(std::min(want, at + chunk));
    const std::size_t read = std::fread(bytes.data() + at, 1, bytes.size() - at, f);
    if (read < bytes.size() - at) {
      bytes.resize(at + read);
      break;
    }
  }
  if (std::ferror(f) != 0) return Status::Io(std::strerror(errno));
  if (input.kept()) {
    if (Status s = CheckHeader({head, got}, bytes.size(), &h, max_pixels); !s.ok()) return s;
  } else if (bytes.size() != want) {
    return Status::Io("torn while read");
  }
  *out = std::move(bytes);
  return {};
}

Status DecompressIndices(std::span<const std::uint8_t> bytes, std::span<const Neuron> W,
                         DecodedIndices* out, std::uint64_t max_pixels) {
  StreamHeader h;
  if (Status s = ReadStreamHeader(bytes, &h, max_pixels); !s.ok()) return s;
  if (static_cast<std::size_t>(h.neurons) != W.size()) {
    return Status::BadArgument("coded with a codebook of " + std::to_string(h.neurons) + " " +
                               Plural(h.neurons, "neuron") + ", not this one of " +
                               std::to_string(W.size()));
  }
  const std::uint32_t crc = CodebookCrc(W);
  if (crc != h.codebook_crc) {
    return Status::BadArgument("coded with another codebook of " + std::to_string(h.neurons) +
                               " neurons (its CRC-32 " + Hex(h.codebook_crc) + ", this one's " +
                               Hex(crc) + ")");
  }
  DecodedIndices d;
  d.width = h.width;
  d.height = h.height;
  if (Status s =
          DecodeIndexMap(MakeModelCodebook(W), bytes.subspan(kStreamHeaderBytes, h.coded_bytes),
                         BlocksAcross(h.width), BlocksAcross(h.height), &d.index);
      !s.ok()) {
    return s;
  }
  *out = std::move(d);
  return {};
}

// The coding tools a version-2 index stream uses (codec/index_stream.h):
// one bit each in its header's tools field. A stream with no bit set codes
// each slice with the plain model (codec/index_model.h); a reader refuses
// a stream with a bit it does not know, as damaged, rather than decode it
// to another picture.
#ifndef CBGEN_CODEC_STREAM_TOOLS_H_
#define CBGEN_CODEC_STREAM_TOOLS_H_

#include <cstdint>

struct StreamTools {
  // A tool adds its bit here, `static constexpr std::uint32_t kName = 1u
  // << n;` with what it means, and to kKnown.

  // Every bit this build reads.
  static constexpr std::uint32_t kKnown = 0;

  std::uint32_t bits = 0;

  bool Has(std::uint32_t tool) const { return (bits & tool) != 0; }
  bool operator==(const StreamTools&) const = default;
};

#endif  // CBGEN_CODEC_STREAM_TOOLS_H_

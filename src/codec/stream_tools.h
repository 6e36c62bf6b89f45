// The coding tools a version-2 index stream uses (codec/index_stream.h):
// one bit each in its header's tools field. A stream with no bit set codes
// each slice with the plain model (codec/index_model.h); a reader refuses
// a stream with a bit it does not know, as damaged, rather than decode it
// to another picture.
#ifndef CBGEN_CODEC_STREAM_TOOLS_H_
#define CBGEN_CODEC_STREAM_TOOLS_H_

#include <cstdint>
#include <string>

struct StreamTools {
  // A tool adds its bit here, `static constexpr std::uint32_t kName = 1u
  // << n;` with what it means, and to kKnown.

  // Each slice coded with the sharp model (codec/index_model.h's
  // MapModel::kSharp) instead of the plain one: what compress writes.
  static constexpr std::uint32_t kSharpModel = 1u << 0;

  // The restoration filter the decoder runs last (vq/restore.h), its
  // weights in the block before the slices (codec/index_stream.h).
  static constexpr std::uint32_t kRestore = 1u << 1;

  // The block-edge filter the decoder runs on the reconstruction
  // (vq/deblock.h): this bit, and the filter's strength (1 ..
  // kDeblockStrengths) in the three bits above it; both or neither.
  static constexpr std::uint32_t kDeblock = 1u << 24;
  static constexpr int kDeblockShift = 25;
  static constexpr std::uint32_t kDeblockStrength = 7u << kDeblockShift;

  // Every bit this build reads.
  static constexpr std::uint32_t kKnown = kSharpModel | kRestore | kDeblock | kDeblockStrength;

  std::uint32_t bits = 0;

  bool Has(std::uint32_t tool) const { return (bits & tool) != 0; }
  // The filter's strength: 0 for none.
  int deblock() const {
    return Has(kDeblock) ? static_cast<int>((bits & kDeblockStrength) >> kDeblockShift) : 0;
  }
  // These tools with the filter at `strength` (0: none; at most 7).
  StreamTools WithDeblock(int strength) const {
    StreamTools t{bits & ~(kDeblock | kDeblockStrength)};
    if (strength > 0) t.bits |= kDeblock | static_cast<std::uint32_t>(strength) << kDeblockShift;
    return t;
  }
  bool operator==(const StreamTools&) const = default;
};

// Why `tools` are none a stream can have: bits this build does not know,
// or the filter's bit without a strength or a strength without it; ""
// when they can be.
std::string ToolsError(StreamTools tools);

#endif  // CBGEN_CODEC_STREAM_TOOLS_H_

// The anchors: the codecs a reader compares a codebook with, each through
// its Debian library, coding a picture's 8-bit grey and decoding it again
// in memory. What each codec's quality means is in this folder's README.
#ifndef CBGEN_ANCHOR_ANCHOR_H_
#define CBGEN_ANCHOR_ANCHOR_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

enum class AnchorCodec { kJpeg, kJpegOpt, kJpeg2000, kWebp, kAvif, kJxl };

struct AnchorCodecInfo {
  AnchorCodec codec;
  std::string_view name;       // as the command line names it: "jpeg", "jpeg-opt", ...
  std::string_view extension;  // of its coded file: "jpg", "j2k", "webp", "avif", "jxl"
  int lowest, highest;         // its qualities, lowest .. highest
  std::string_view scale;      // what a quality is, for people: "as cjpeg -quality"
};

// Every codec, in the order above.
std::span<const AnchorCodecInfo> AnchorCodecs();
const AnchorCodecInfo& AnchorInfo(AnchorCodec codec);
// The codec named `name`; false when there is none of that name.
bool FindAnchorCodec(std::string_view name, AnchorCodec* codec);
// The names, "jpeg, jpeg-opt, ..." (for messages and help).
std::string AnchorCodecList();
// The codecs' qualities, for help: "jpeg and jpeg-opt 1 .. 100 (as cjpeg
// -quality), jpeg2000 1 .. 800 (...), ...", codecs of the same scale side
// by side named together.
std::string AnchorQualityList();

// Whether `codec` has `quality`: kBadArgument naming both and the codec's
// range when not.
Status CheckAnchorQuality(AnchorCodec codec, int quality);

struct AnchorCoded {
  std::vector<std::uint8_t> bytes;    // the coded file, as --keep writes it
  std::vector<std::uint8_t> decoded;  // its 8-bit grey, width x height, row by row
};

// `grey` (width x height 8-bit grey, row by row) coded by `codec` at
// `quality` (within its range) and decoded again by the same library.
// Otherwise `out` is untouched and the status says why: kBadArgument for a
// quality the codec has not, no picture, or one the codec cannot code (a
// side past what the format holds, named); kNoMemory when its library had no memory for it;
// kDamaged when it cannot decode what it coded (JPEG's own failures as JpegGrey gives them).
Status AnchorCode(std::span<const std::uint8_t> grey, int width, int height, AnchorCodec codec,
                  int quality, AnchorCoded* out);

#endif  // CBGEN_ANCHOR_ANCHOR_H_

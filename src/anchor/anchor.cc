/*
 * Keeps the codecs in one constant table, finds them there by enum value or name, prints the table
 * for help, and codes a grey picture with the codec asked for. AnchorCode checks the quality, then
 * the picture's size, before a codec runs; the two JPEG forms then go to JpegGrey and the other
 * four to AnchorLibraryCode. The result is built in a local and moved out only on success, so a
 * failure leaves the caller's output as it was.
 */
#include "anchor/anchor.h"

#include <iterator>

#include "anchor/anchor_module.h"
#include "picture/jpeg_file.h"
#include "platform/limits.h"

namespace {

// The scales are this folder's README's "Qualities".
constexpr AnchorCodecInfo kCodecs[] = {
    {AnchorCodec::kJpeg, "jpeg", "jpg", kMinQuality, kMaxQuality, "as cjpeg -quality"},
    {AnchorCodec::kJpegOpt, "jpeg-opt", "jpg", kMinQuality, kMaxQuality, "as cjpeg -quality"},
    {AnchorCodec::kJpeg2000, "jpeg2000", "j2k", 1, 800, "a rate of Q/100 bits a pixel"},
    {AnchorCodec::kWebp, "webp", "webp", 0, 100, "cwebp -q"},
    {AnchorCodec::kAvif, "avif", "avif", 0, 100, "quantizer (100 - Q) x 63 / 100"},
    {AnchorCodec::kJxl, "jxl", "jxl", 5, 100, "cjxl -q"},  // below 5 the distance is past 25
};

std::string Size(int width, int height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

}  // namespace

std::span<const AnchorCodecInfo> AnchorCodecs() { return kCodecs; }

const AnchorCodecInfo& AnchorInfo(AnchorCodec codec) {
  // The enum value is the index, so the table's rows must stay in the order AnchorCodec declares
  // them.
  return kCodecs[static_cast<std::size_t>(codec)];
}

bool FindAnchorCodec(std::string_view name, AnchorCodec* codec) {
  for (const AnchorCodecInfo& c : kCodecs) {
    if (c.name == name) {
      *codec = c.codec;
      return true;
    }
  }
  return false;
}

std::string AnchorCodecList() {
  std::string list;
  for (const AnchorCodecInfo& c : kCodecs) {
    if (!list.empty()) list += ", ";
    list += c.name;
  }
  return list;
}

std::string AnchorQualityList() {
  std::string list;
  for (std::size_t i = 0; i < std::size(kCodecs); ++i) {
    const AnchorCodecInfo& c = kCodecs[i];
    // A codec with the scale of the one before it is joined by " and ", any other by a comma:
    // "jpeg and jpeg-opt", then ", jpeg2000".
    if (!list.empty()) list += i > 0 && kCodecs[i - 1].scale == c.scale ? " and " : ", ";
    list += c.name;
    // The range printed is that of the last codec in a run, so neighbours that share a scale text
    // must share a range.
    if (i + 1 < std::size(kCodecs) && kCodecs[i + 1].scale == c.scale) continue;
    list += ' ';
    list += std::to_string(c.lowest);
    list += " .. ";
    list += std::to_string(c.highest);
    list += " (";
    list += c.scale;
    list += ')';
  }
  return list;
}

Status CheckAnchorQuality(AnchorCodec codec, int quality) {
  const AnchorCodecInfo& info = AnchorInfo(codec);
  if (quality >= info.lowest && quality <= info.highest) return {};
  return Status::BadArgument(std::string(info.name) + " has no quality " + std::to_string(quality) +
                             " (" + std::to_string(info.lowest) + " .. " +
                             std::to_string(info.highest) + ")");
}

Status AnchorCode(std::span<const std::uint8_t> grey, int width, int height, AnchorCodec codec,
                  int quality, AnchorCoded* out) {
  if (Status s = CheckAnchorQuality(codec, quality); !s.ok()) return s;
  // The signs are tested before the product: as size_t, -1 x -1 wraps round to 1 and would match a
  // one-pixel span.
  if (width < 1 || height < 1 ||
      grey.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    return Status::BadArgument("no picture of " + Size(width, height) + " pixels");
  }
  AnchorCoded coded;
  Status s;
  switch (codec) {
    case AnchorCodec::kJpeg:
    case AnchorCodec::kJpegOpt:
      s = JpegGrey(grey, width, height, quality, codec == AnchorCodec::kJpegOpt, &coded.bytes,
                   &coded.decoded);
      break;
    case AnchorCodec::kJpeg2000:
    case AnchorCodec::kWebp:
    case AnchorCodec::kAvif:
    case AnchorCodec::kJxl:
      s = AnchorLibraryCode(grey, width, height, codec, quality, &coded);
      break;
  }
  if (s.ok()) *out = std::move(coded);
  return s;
}

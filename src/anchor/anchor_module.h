// The anchor module: the codecs that go through their own libraries
// (JPEG 2000, WebP, AVIF, JPEG XL), built as a shared object of their own so
// that a run that does not code with them never loads those libraries.
// Inside cbtool AnchorLibraryCode loads the module the first time it is
// called (anchor_loader.cc); the Python module and the tests link the codecs
// themselves (anchor_codecs.cc).
#ifndef CBGEN_ANCHOR_ANCHOR_MODULE_H_
#define CBGEN_ANCHOR_ANCHOR_MODULE_H_

#include <cstdint>
#include <span>

#include "anchor/anchor.h"

// What AnchorCode does for those four codecs, its arguments already
// checked. When the module cannot be loaded, kIo saying why.
Status AnchorLibraryCode(std::span<const std::uint8_t> grey, int width, int height,
                         AnchorCodec codec, int quality, AnchorCoded* out);

// The module's file and its entry: a function returning the module's table.
inline constexpr char kAnchorModule[] = "libcbgen_anchor.so";
inline constexpr char kAnchorModuleEntry[] = "CbgenAnchorModule";
struct AnchorModule {
  Status (*code)(std::span<const std::uint8_t> grey, int width, int height, AnchorCodec codec,
                 int quality, AnchorCoded* out);
};

#endif  // CBGEN_ANCHOR_ANCHOR_MODULE_H_

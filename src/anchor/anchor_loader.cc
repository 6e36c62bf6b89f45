// AnchorLibraryCode inside cbtool: the codecs' module, loaded the first time
// one of its codecs is asked for.
#include <string>

#include "anchor/anchor_module.h"
#include "platform/module_loader.h"

Status AnchorLibraryCode(std::span<const std::uint8_t> grey, int width, int height,
                         AnchorCodec codec, int quality, AnchorCoded* out) {
  static const ModuleTable<AnchorModule> loaded =
      LoadModuleTable<AnchorModule>(kAnchorModule, kAnchorModuleEntry);
  if (loaded.table == nullptr) {
    return Status::Io(std::string(AnchorInfo(codec).name) + " needs the codecs' module " +
                      kAnchorModule + ", which cannot be loaded (" + loaded.why + ")");
  }
  return loaded.table->code(grey, width, height, codec, quality, out);
}

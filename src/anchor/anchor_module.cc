// The anchor module's entry (anchor_module.h).
#include "anchor/anchor_module.h"

extern "C" __attribute__((visibility("default"))) const AnchorModule* CbgenAnchorModule() {
  static constexpr AnchorModule kModule{&AnchorLibraryCode};
  return &kModule;
}

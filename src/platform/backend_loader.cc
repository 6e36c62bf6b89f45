// Finds and loads the window module (backend.h) when a display is named.
#include "platform/backend.h"
#include "platform/module_loader.h"

namespace {

using OpenWindow = DisplayBackend* (*)(int width, int height);

OpenWindow LoadModule() {
  static const OpenWindow open =
      reinterpret_cast<OpenWindow>(LoadModuleEntry(kWindowModule, "CbgenOpenWindow"));
  return open;
}

}  // namespace

std::unique_ptr<DisplayBackend> OpenWindowBackend(int width, int height) {
  // No display named: headless, without loading anything of the window.
  if (!NamesX11() && !NamesWayland()) return nullptr;
  const OpenWindow open = LoadModule();
  return std::unique_ptr<DisplayBackend>(open != nullptr ? open(width, height) : nullptr);
}

// Finds and loads the window module (backend.h) when a display is named.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <string>

#include "platform/backend.h"

#ifndef CBGEN_WINDOW_MODULE_DIR
#define CBGEN_WINDOW_MODULE_DIR ""
#endif

namespace {

using OpenWindow = DisplayBackend* (*)(int width, int height);

// The program's own folder ("" when it cannot be told).
std::string ProgramFolder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  const std::string exe(path, static_cast<std::size_t>(n));
  return exe.substr(0, exe.rfind('/'));
}

OpenWindow LoadModule() {
  static const OpenWindow open = []() -> OpenWindow {
    for (const std::string& folder : {ProgramFolder(), std::string(CBGEN_WINDOW_MODULE_DIR)}) {
      if (folder.empty()) continue;
      void* module = dlopen((folder + "/" + kWindowModule).c_str(), RTLD_NOW | RTLD_LOCAL);
      if (module == nullptr) continue;
      if (void* entry = dlsym(module, "CbgenOpenWindow"))
        return reinterpret_cast<OpenWindow>(entry);
    }
    return nullptr;
  }();
  return open;
}

}  // namespace

std::unique_ptr<DisplayBackend> OpenWindowBackend(int width, int height) {
  // No display named: headless, without loading anything of the window.
  if (!NamesX11() && !NamesWayland()) return nullptr;
  const OpenWindow open = LoadModule();
  return std::unique_ptr<DisplayBackend>(open != nullptr ? open(width, height) : nullptr);
}

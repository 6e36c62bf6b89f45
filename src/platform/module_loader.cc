/*
 * Tries each folder in turn and hands back the first entry address found, keeping the latest
 * failure's words for the caller.
 */
#include "platform/module_loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#ifndef CBGEN_MODULE_DIR
#define CBGEN_MODULE_DIR ""
#endif

namespace {

// The program's own folder ("" when it cannot be told).
std::string ProgramFolder() {
  char path[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from n.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  const std::string exe(path, static_cast<std::size_t>(n));
  return exe.substr(0, exe.rfind('/'));
}

}  // namespace

void* LoadModuleEntry(const char* name, const char* entry, std::string* why) {
  std::string said = "not found";
  for (const std::string& folder : {ProgramFolder(), std::string(CBGEN_MODULE_DIR)}) {
    if (folder.empty()) continue;
    const std::string path = folder + "/" + name;
    // A missing file leaves the message from an earlier folder standing.
    if (access(path.c_str(), F_OK) != 0) continue;
    // RTLD_NOW makes unresolved functions fail here, not at their first call.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      const char* error = dlerror();
      said = error != nullptr ? error : path + ": cannot be loaded";
      continue;
    }
    // The module is not closed, so the address stays valid.
    if (void* address = dlsym(module, entry)) return address;
    said = path + ": has no " + entry;
  }
  if (why != nullptr) *why = said;
  return nullptr;
}

// Finds and opens a module of the program's (a shared object loaded at run
// time, so that a run that does not need its libraries never loads them).
#ifndef CBGEN_PLATFORM_MODULE_LOADER_H_
#define CBGEN_PLATFORM_MODULE_LOADER_H_

#include <string>

// The address of `entry` in the module file `name` ("libcbgen_anchor.so"),
// looked for beside the program, then in the folder the modules are
// installed in. nullptr when it is in neither or cannot be loaded, and
// `why` (when given) says what the loader said of the last one tried.
void* LoadModuleEntry(const char* name, const char* entry, std::string* why = nullptr);

// A module's table of functions, as its entry (a function of no arguments)
// returns it; nullptr and why, as above, when it cannot be loaded.
template <typename Table>
struct ModuleTable {
  const Table* table = nullptr;
  std::string why;
};
template <typename Table>
ModuleTable<Table> LoadModuleTable(const char* name, const char* entry) {
  ModuleTable<Table> m;
  if (void* address = LoadModuleEntry(name, entry, &m.why))
    m.table = reinterpret_cast<const Table* (*)()>(address)();
  return m;
}

#endif  // CBGEN_PLATFORM_MODULE_LOADER_H_

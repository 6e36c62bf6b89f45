// The drawing module's entry (drawing_module.h).
#include "study/drawing_module.h"

// C linkage keeps the symbol's name unmangled, so it matches the string in kDrawingModuleEntry.
extern "C" __attribute__((visibility("default"))) const DrawingModule* CbgenDrawingModule() {
  static constexpr DrawingModule kModule{&DrawRateDistortion, &DrawSheet, &DrawComparison};
  return &kModule;
}

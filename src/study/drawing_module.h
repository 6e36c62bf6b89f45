// The drawing module: the Draw functions of drawing.h with cairo
// (drawing_cairo.cc), built as a shared object of their own so that a run
// that draws nothing never loads cairo and what it needs. cbtool's Draw
// functions (drawing_loader.cc) load it the first time one is called; the
// Python module, the tests and the benchmarks link drawing_cairo.cc itself.
#ifndef CBGEN_STUDY_DRAWING_MODULE_H_
#define CBGEN_STUDY_DRAWING_MODULE_H_

#include "study/drawing.h"

// The module's file and its entry: a function returning the module's table.
inline constexpr char kDrawingModule[] = "libcbgen_drawing.so";
inline constexpr char kDrawingModuleEntry[] = "CbgenDrawingModule";
struct DrawingModule {
  decltype(&DrawRateDistortion) rate_distortion;
  decltype(&DrawSheet) sheet;
  decltype(&DrawComparison) comparison;
};

#endif  // CBGEN_STUDY_DRAWING_MODULE_H_

// The Draw functions inside cbtool: the drawing module, loaded the first
// time one is called.
#include "platform/module_loader.h"
#include "study/drawing_module.h"

namespace {

// The module's table; kIo saying why in `status` when it cannot be loaded.
const DrawingModule* Module(Status* status) {
  static const ModuleTable<DrawingModule> loaded =
      LoadModuleTable<DrawingModule>(kDrawingModule, kDrawingModuleEntry);
  if (loaded.table == nullptr) {
    *status = Status::Io(std::string("drawing needs the module ") + kDrawingModule +
                         ", which cannot be loaded (" + loaded.why + ")");
  }
  return loaded.table;
}

}  // namespace

Status DrawRateDistortion(const std::string& path, const std::vector<SweepPair>& pairs, Rate rate,
                          const PlotStyle& style) {
  Status s;
  const DrawingModule* module = Module(&s);
  return module != nullptr ? module->rate_distortion(path, pairs, rate, style) : s;
}

Status DrawSheet(const std::string& path, const std::vector<Neuron>& neurons, int scale) {
  Status s;
  const DrawingModule* module = Module(&s);
  return module != nullptr ? module->sheet(path, neurons, scale) : s;
}

Status DrawComparison(const std::string& path, const std::vector<ComparePanel>& panels, int width,
                      const CompareCrop& crop) {
  Status s;
  const DrawingModule* module = Module(&s);
  return module != nullptr ? module->comparison(path, panels, width, crop) : s;
}

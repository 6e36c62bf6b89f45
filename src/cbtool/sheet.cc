// cbtool sheet: the codebook drawn as tiles.
#include <algorithm>
#include <memory>

#include "cbtool/common.h"
#include "study/drawing.h"

namespace {

// Draws a codebook's neurons as a sheet of tiles, in file order or from dark to bright.
// SheetCommand checks the output name before it loads anything, and sorts only its own copy in
// memory, so the codebook file keeps its order.
struct SheetOptions {
  std::string codebook, out, order = "creation";
  int scale = kDefaultSheetScale;
};

void SheetCommand(const SheetOptions& o) {
  CheckDrawable(o.out, true);
  std::vector<Neuron> W = LoadCodebook(o.codebook);
  if (o.order == "brightness") {
    // A stable sort keeps neurons of equal brightness in file order: brightnesses 40, 10, 40 give
    // the second neuron, then the first, then the third.
    std::stable_sort(W.begin(), W.end(), [](const Neuron& a, const Neuron& b) {
      return BlockBrightness(BlockOf(a)) < BlockBrightness(BlockOf(b));
    });
  }
  if (const Status s = DrawSheet(o.out, W, o.scale); !s.ok()) throw Error{o.out, s.message()};
}

}  // namespace

Subcommand AddSheet(CLI::App* sub) {
  auto o = std::make_shared<SheetOptions>();
  sub->add_option("CODEBOOK", o->codebook, "codebook file")->required();
  sub->add_option("-o,--output", o->out, "SHEET.png, .svg or .pdf")->required();
  sub->add_option("--scale", o->scale, "screen pixels per level pixel")
      ->check(LimitCheck(Limit::kSheetScale));
  sub->add_option("--order", o->order, "creation (file order) or brightness")
      ->check(CLI::IsMember({"creation", "brightness"}));
  return {sub, [o] { SheetCommand(*o); }};
}

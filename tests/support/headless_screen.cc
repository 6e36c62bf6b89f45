#include "support/headless_screen.h"

#include <cstdlib>

#include "platform/graphics.h"

namespace {
int ClaimMode2() { return 2; }
}  // namespace

bool StartHeadlessScreen() {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  GraphForgetDrivers();
  installuserdriver("SVGA256", ClaimMode2);
  int gd = 0, gm = 0;
  initgraph(&gd, &gm, CBGEN_SOURCE_DIR);
  return graphresult() == kGraphOk && getmaxx() == 639 && getmaxy() == 479;
}

void StopHeadlessScreen() {
  closegraph();
  GraphForgetDrivers();
}

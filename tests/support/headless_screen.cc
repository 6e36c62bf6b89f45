#include "support/headless_screen.h"

#include <cstdlib>

#include "platform/graphics.h"
#include "support/mode2_screen.h"

bool StartHeadlessScreen() {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  return StartMode2Screen(CBGEN_SOURCE_DIR) && getmaxx() == 639 && getmaxy() == 479;
}

void StopHeadlessScreen() {
  closegraph();
  GraphForgetDrivers();
}

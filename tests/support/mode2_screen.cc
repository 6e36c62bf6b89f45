#include "support/mode2_screen.h"

#include "platform/graphics.h"

namespace {

int ClaimMode2() { return 2; }

}  // namespace

bool StartMode2Screen(const char* driver_dir) {
  GraphForgetDrivers();
  installuserdriver("SVGA256", ClaimMode2);
  int gd = 0, gm = 0;
  initgraph(&gd, &gm, driver_dir);
  return graphresult() == kGraphOk;
}

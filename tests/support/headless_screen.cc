/*
 * Starts mode 2 headless and accepts only a screen whose last pixel is (639, 479).
 */
#include "support/headless_screen.h"

#include "platform/graphics.h"
#include "screen/video.h"

bool StartHeadlessScreen() {
  return StartMode2(CBGEN_SOURCE_DIR, /*headless=*/true).ok() && getmaxx() == 639 &&
         getmaxy() == 479;
}

void StopHeadlessScreen() {
  closegraph();
  GraphForgetDrivers();
}

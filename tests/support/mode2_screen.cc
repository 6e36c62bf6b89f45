/*
 * Starts mode 2 with headless off and reduces its Status to a bool.
 */
#include "support/mode2_screen.h"

#include "screen/video.h"

bool StartMode2Screen(const char* driver_dir) {
  return StartMode2(driver_dir, /*headless=*/false).ok();
}

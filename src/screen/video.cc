/*
 * Registers the screen driver and starts graphics with it. DetectVGA hands the mode over through
 * VideoResolution, so both start-up functions set that before they register the driver.
 */
#include "screen/video.h"

#include "platform/graphics.h"
#include "platform/run_failure.h"

int VideoResolution = 0;

int DetectVGA() { return VideoResolution; }

void VideoDef(const char* /*video*/) {
  int Gd = 0;
  int Gm;
  int VideoRes = 2;
  VideoResolution = VideoRes;
  installuserdriver("SVGA256", DetectVGA);
  initgraph(&Gd, &Gm, "");
  if (graphresult() != kGraphOk) EndRun(RunFailure::kGraphicsStart);
}

Status StartMode2(const char* driver_dir, bool headless) {
  GraphForgetDrivers();
  VideoResolution = 2;
  installuserdriver("SVGA256", DetectVGA);
  GraphSetHeadless(headless);
  int gd = 0, gm = 0;
  initgraph(&gd, &gm, driver_dir);
  // Switched back at once, so headless applies to this start only.
  GraphSetHeadless(false);
  if (graphresult() != kGraphOk) return Status::Io("graphics did not start");
  return {};
}

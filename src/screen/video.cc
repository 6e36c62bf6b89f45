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

// Graphics start-up: the "SVGA256" user driver in its fixed mode.
#ifndef CBGEN_SCREEN_VIDEO_H_
#define CBGEN_SCREEN_VIDEO_H_

#include "platform/status.h"

// The driver mode DetectVGA reports; 0 until VideoDef sets it.
extern int VideoResolution;

// Detect callback of the "SVGA256" driver: claims the hardware and returns
// VideoResolution as the mode.
int DetectVGA();

// Starts graphics in mode 2 of "SVGA256", with the driver file read from
// the current directory. `video` is not used (callers pass null). On
// failure prints "Erro na inicializacao grafica !\n" and exits with 255.
void VideoDef(const char* video);

// The same screen for the programs and tests that use it in-process: any
// driver registered before is forgotten, "SVGA256" is registered claiming
// mode 2, and graphics start from the driver file in `driver_dir` ("": the
// current folder, then the installed one). With `headless` no window
// opens, whatever display the environment names. kIo, with nothing
// started, when graphics did not start.
Status StartMode2(const char* driver_dir, bool headless);

#endif  // CBGEN_SCREEN_VIDEO_H_

// Graphics start-up: the "SVGA256" user driver in its fixed mode.
#ifndef CBGEN_SCREEN_VIDEO_H_
#define CBGEN_SCREEN_VIDEO_H_

// The driver mode DetectVGA reports; 0 until VideoDef sets it.
extern int VideoResolution;

// Detect callback of the "SVGA256" driver: claims the hardware and returns
// VideoResolution as the mode.
int DetectVGA();

// Starts graphics in mode 2 of "SVGA256", with the driver file read from
// the current directory. `video` is not used (callers pass null). On
// failure prints "Erro na inicializacao grafica !\n" and exits with 255.
void VideoDef(const char* video);

#endif  // CBGEN_SCREEN_VIDEO_H_

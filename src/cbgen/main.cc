#include <unistd.h>

#include "cbgen/decodifica.h"
#include "cbgen/parameters.h"
#include "platform/console.h"
#include "platform/graphics.h"
#include "screen/video.h"

int main(int argc, char** argv) {
  if (argc != 2) SintaxeError();
  clrscr();
  float alfa = ReadParameter(kAlfaPrompt);
  float R0 = ReadParameter(kR0Prompt);
  VideoDef(nullptr);
  // The radius goes before the learning rate here.
  Decodifica(argv[1], R0, alfa);
  // An operator at a terminal sees the final screen until a key or a close.
  if (isatty(STDIN_FILENO)) GraphHoldFinalScreen();
  closegraph();
  return 0;
}

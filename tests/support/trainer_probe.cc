// Runs GeradorKohonen the way the program does, on a headless screen, for
// the tests of the paths that end the run.
//
//   trainer_probe PICTURE XPOS YPOS LINHAS COLUNAS
//
// Reads alfa and R0 from standard input like the dialogue. PICTURE is
// "black" (all 0) or "mixed" (different values in every window, 0..62).
// At exit it writes to standard error "graphics up" or "graphics
// down", a line end, then whatever standard input still holds.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cbgen/gerador_kohonen.h"
#include "platform/console.h"
#include "platform/graphics.h"
#include "support/mode2_screen.h"

namespace {

void ReportAtExit() {
  std::fputs(GraphFramebuffer() ? "graphics up\n" : "graphics down\n", stderr);
  int c;
  while ((c = std::getchar()) != EOF) std::fputc(c, stderr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  float alfa = 0, R0 = 0;
  if (ConsoleReadFloat(&alfa) != FloatRead::kOk) return 2;
  if (ConsoleReadFloat(&R0) != FloatRead::kOk) return 2;
  if (!StartMode2Screen(CBGEN_SOURCE_DIR)) return 3;
  std::uint8_t* screen = GraphFramebuffer();
  const int w = getmaxx() + 1, h = getmaxy() + 1;
  if (std::strcmp(argv[1], "mixed") == 0) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        std::uint32_t v =
            static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
        v ^= v >> 13;
        v *= 0x5bd1e995u;
        v ^= v >> 15;
        screen[y * w + x] = static_cast<std::uint8_t>(v % 63);
      }
    }
  }
  std::atexit(ReportAtExit);
  ScreenMarks marks;
  GeradorKohonen({.xpos = std::atoi(argv[2]),
                  .ypos = std::atoi(argv[3]),
                  .linhas = std::atoi(argv[4]),
                  .colunas = std::atoi(argv[5])},
                 4, R0, alfa, marks);
  closegraph();
  return 0;
}

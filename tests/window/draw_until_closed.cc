// Keeps the screen busy until the operator closes the window (the kernel
// then ends the program with status 255). Ends by itself with status 3
// after 60 s, so that a test never waits on it for ever.
//
//   draw_until_closed draw    putpixel over the whole screen, again and again
//   draw_until_closed read    getpixel only
//   draw_until_closed sparse  one putpixel, then 20 ms of work without any
//                             screen call, again and again
//   draw_until_closed attend  no screen call at all, only GraphAttend (as a
//                             trainer walking windows off the screen does)
//   draw_until_closed paint N paints the screen row by row with putimage,
//                             then reads and rewrites every pixel, N times;
//                             then closes graphics and ends with 0 (a
//                             workload for timing a run with and without
//                             a window)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/graphics.h"
#include "support/mode2_screen.h"

namespace {

volatile double sink;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (!StartMode2Screen(CBGEN_BINARY_DIR)) return 4;
  if (std::strcmp(argv[1], "paint") == 0 && argc == 3) {
    const int rounds = std::atoi(argv[2]);
    std::vector<std::uint8_t> row(imagesize(0, 0, 639, 0));
    getimage(0, 0, 639, 0, row.data());
    for (int r = 0; r < rounds; ++r) {
      for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) row[4 + x] = static_cast<std::uint8_t>(x + y + r);
        putimage(0, y, row.data(), 0);
      }
      for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) putpixel(x, y, static_cast<int>(getpixel(x, y) / 4));
    }
    closegraph();
    return 0;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  unsigned colour = 0, total = 0;
  while (std::chrono::steady_clock::now() < end) {
    ++colour;
    if (std::strcmp(argv[1], "draw") == 0) {
      for (int y = 0; y <= getmaxy(); ++y)
        for (int x = 0; x <= getmaxx(); ++x) putpixel(x, y, static_cast<int>(x + y + colour));
    } else if (std::strcmp(argv[1], "read") == 0) {
      for (int y = 0; y <= getmaxy(); ++y)
        for (int x = 0; x <= getmaxx(); ++x) total += getpixel(x, y);
    } else if (std::strcmp(argv[1], "sparse") == 0) {
      putpixel(static_cast<int>(colour % 640), 240, 63);
      const auto stop = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
      double s = 0;
      while (std::chrono::steady_clock::now() < stop) s += 1.0;
      sink = s;
    } else if (std::strcmp(argv[1], "attend") == 0) {
      for (int i = 0; i < 1000; ++i) GraphAttend();
    } else {
      return 2;
    }
  }
  closegraph();
  std::printf("%u\n", total);
  return 3;
}

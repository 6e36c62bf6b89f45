// Test support for the image pipeline: pictures written and read back with
// giflib, real encoders run as tools, and the screen a picture should leave,
// built from the whole decoded picture on its own terms.
#ifndef CBGEN_TESTS_SUPPORT_TEST_GIF_H_
#define CBGEN_TESTS_SUPPORT_TEST_GIF_H_

// (giflib too: the tests that use these pictures drive giflib themselves.)
#include <gif_lib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "picture/colour.h"
#include "platform/screen_rect.h"

struct TestPicture {
  int width = 0;
  int height = 0;
  bool interlaced = false;           // the descriptor's interlace flag
  std::vector<MapColor> global_map;  // empty: no global colour map
  std::vector<MapColor> local_map;   // empty: none
  // height rows of width colour indices. For EncodeGif: in the order
  // the file stores them; from ReadWholeGif: top to bottom.
  std::vector<std::uint8_t> pixels;
  std::string comment;  // non-empty: a comment extension before the image
};

// The bytes of a GIF file holding the picture (maps padded with black to a
// power of two, at least 2 entries), rows written as given, then the trailer.
std::string EncodeGif(const TestPicture& img);

// A small picture that fits the screen, 40 x 20, with a 4-colour global
// map; the bytes up to its image descriptor are the header, the screen
// descriptor and the map.
std::string SmallGif();

// Rows given top to bottom, reordered into the order an interlaced file
// stores them (rows 0, 8, 16, ..., then 4, 12, ..., then 2, 6, ..., then
// 1, 3, ...), with the interlace flag set.
TestPicture Interlaced(TestPicture img);

// Reads the whole first image of a GIF file with giflib's own whole-file
// reader, rows top to bottom and the maps as stored. False on any failure.
bool ReadWholeGif(const std::string& path, TestPicture* out);

// What the screen should show and what the trainer should be handed.
struct ExpectedScreen {
  ScreenRect rect;
  bool grey = false;                 // turned grey (the fits layout)
  std::vector<std::uint8_t> pixels;  // (maxx + 1) * (maxy + 1) indices, row by row
  std::vector<std::uint8_t> dac;     // 256 * 3 register values
};

// The screen of maxx + 1 by maxy + 1 pixels, starting all 0, with
// registers `initial_dac` (256 * 3 bytes), after the picture (rows top to
// bottom) was shown: placed centred, shrunk or cut by its own rules.
ExpectedScreen PaintReference(const TestPicture& img, int maxx, int maxy,
                              const std::vector<std::uint8_t>& initial_dac);

// True when `tool` can be run from the PATH.
bool HasTool(const std::string& tool);

#endif  // CBGEN_TESTS_SUPPORT_TEST_GIF_H_

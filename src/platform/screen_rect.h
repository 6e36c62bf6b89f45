// The screen rectangle the stages hand on: the picture's top-left pixel and
// its number of rows and columns. The grey conversion and the trainer run
// to ypos + linhas and xpos + colunas with both ends included, one row and
// one column past the picture.
#ifndef CBGEN_PLATFORM_SCREEN_RECT_H_
#define CBGEN_PLATFORM_SCREEN_RECT_H_

struct ScreenRect {
  int xpos = 0;
  int ypos = 0;
  int linhas = 0;
  int colunas = 0;

  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

#endif  // CBGEN_PLATFORM_SCREEN_RECT_H_

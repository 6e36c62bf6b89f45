#include "cbgen/screen_marks.h"

#include "platform/graphics.h"
#include "screen/title.h"

void ScreenMarks::NewNeuron(long long VarX, long long VarY) {
  // Off the screen a marker changes nothing (and may not even fit an int).
  if (VarX >= -1 && VarX <= getmaxx() && VarY >= -1 && VarY <= getmaxy()) {
    putpixel(static_cast<int>(VarX), static_cast<int>(VarY), 63);
  }
}

void ScreenMarks::RowDone(long long row, long long rows, int neurons) {
  neurons_ = neurons;
  if (title_) TitleShowTraining(row, rows, neurons);
}

void ScreenMarks::Attend() { GraphAttend(); }

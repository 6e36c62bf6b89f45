// What the window's title tells while a run goes on: the picture, and what
// the run is doing with it, for example
//   cbgen - rose.gif - training: row 120 of 241, 186 neurons
// Without a window every call does nothing (and formats nothing).
#ifndef CBGEN_SCREEN_TITLE_H_
#define CBGEN_SCREEN_TITLE_H_

// The picture the titles name: the last part of `path`, as typed.
void TitleSetPicture(const char* path);

// A stage of the run: "cbgen - PICTURE - STAGE".
void TitleShowStage(const char* stage);

// Training, after row `row` (1-based) of `rows` rows of windows.
void TitleShowTraining(long long row, long long rows, int neurons);

// The end of a run that wrote its codebook, while the window waits for the
// operator.
void TitleShowWritten(int neurons);

#endif  // CBGEN_SCREEN_TITLE_H_

/*
 * Builds the window title from a remembered picture name and a text for the current stage. The
 * name is kept between calls, so TitleSetPicture has to come first; until then it is empty.
 */
#include "screen/title.h"

#include <cstdio>
#include <cstring>

#include "platform/graphics.h"

namespace {

char picture[256] = "";

void Show(const char* what) {
  char title[512];
  std::snprintf(title, sizeof title, "cbgen - %s - %s", picture, what);
  GraphSetTitle(title);
}

}  // namespace

void TitleSetPicture(const char* path) {
  const char* slash = std::strrchr(path, '/');
  // "a/b/rose.gif" becomes "rose.gif". Names over 255 characters are cut, still ending in a null.
  std::snprintf(picture, sizeof picture, "%s", slash != nullptr ? slash + 1 : path);
}

void TitleShowStage(const char* stage) {
  if (GraphShown()) Show(stage);
}

void TitleShowTraining(long long row, long long rows, int neurons) {
  if (!GraphShown()) return;
  char what[128];
  std::snprintf(what, sizeof what, "training: row %lld of %lld, %d neurons", row, rows, neurons);
  Show(what);
}

void TitleShowWritten(int neurons) {
  if (!GraphShown()) return;
  char what[128];
  std::snprintf(what, sizeof what, "%d neurons written to teste.cod - press a key to close",
                neurons);
  Show(what);
}

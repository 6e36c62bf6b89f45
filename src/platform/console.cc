#include "platform/console.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

void clrscr() {
  if (isatty(STDOUT_FILENO)) {
    std::fputs("\x1b[2J\x1b[H", stdout);
    std::fflush(stdout);
  }
}

void ConsolePrompt(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

FloatRead ConsoleReadFloat(float* value) {
  float v = 0;
  int n = std::scanf("%f", &v);
  if (n == EOF) return FloatRead::kEndOfInput;
  if (n == 1 && std::isfinite(v)) {
    *value = v;
    return FloatRead::kOk;
  }
  // Not a usable number: drop the rest of the line.
  int c;
  while ((c = std::getchar()) != EOF && c != '\n') {
  }
  return FloatRead::kNotANumber;
}

int ConsoleGetch() { return std::getchar(); }

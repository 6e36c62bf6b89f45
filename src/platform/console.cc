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

void console_prompt(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

LeituraFloat console_read_float(float* value) {
  float v = 0;
  int n = std::scanf("%f", &v);
  if (n == EOF) return LeituraFloat::kEndOfInput;
  if (n == 1 && std::isfinite(v)) {
    *value = v;
    return LeituraFloat::kOk;
  }
  // Not a usable number: drop the rest of the line.
  int c;
  while ((c = std::getchar()) != EOF && c != '\n') {
  }
  return LeituraFloat::kNotANumber;
}

int console_getch() { return std::getchar(); }

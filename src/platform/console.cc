#include "platform/console.h"

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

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
  // As "%f" reads: blanks skipped, then the longest number, the character
  // after it left unread. A decimal comma counts as the point ("0,05").
  int c;
  while ((c = std::getchar()) != EOF && std::isspace(c)) {
  }
  if (c == EOF) return FloatRead::kEndOfInput;
  // Held without allocating; a longer number is no usable number.
  char number[64];
  std::size_t length = 0;
  bool digits = false, separator = false, exponent = false, too_long = false;
  auto take = [&](int ch) {
    if (length + 1 < sizeof number) {
      number[length++] = static_cast<char>(ch);
    } else {
      too_long = true;
    }
    c = std::getchar();
  };
  if (c == '+' || c == '-') take(c);
  for (;;) {
    if (std::isdigit(c)) {
      digits = true;
      take(c);
    } else if ((c == '.' || c == ',') && !separator && !exponent) {
      separator = true;
      take('.');
    } else if ((c == 'e' || c == 'E') && digits && !exponent) {
      exponent = true;
      take(c);
      if (c == '+' || c == '-') take(c);
    } else {
      break;
    }
  }
  // A number followed at once by a comma ("0,05,1") is no single number.
  const bool ambiguous = c == ',';
  if (c != EOF) std::ungetc(c, stdin);
  number[length] = '\0';
  char* end = nullptr;
  const float v = std::strtof(number, &end);
  if (digits && !ambiguous && !too_long && end != number && std::isfinite(v)) {
    *value = v;
    return FloatRead::kOk;
  }
  // Not a usable number: drop the rest of the line.
  while ((c = std::getchar()) != EOF && c != '\n') {
  }
  return FloatRead::kNotANumber;
}

int ConsoleGetch() { return std::getchar(); }

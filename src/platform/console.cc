#include "platform/console.h"

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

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
  std::string number;
  bool digits = false, separator = false, exponent = false;
  auto take = [&](int ch) {
    number += static_cast<char>(ch);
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
  char* end = nullptr;
  const float v = std::strtof(number.c_str(), &end);
  if (digits && !ambiguous && end != number.c_str() && std::isfinite(v)) {
    *value = v;
    return FloatRead::kOk;
  }
  // Not a usable number: drop the rest of the line.
  while ((c = std::getchar()) != EOF && c != '\n') {
  }
  return FloatRead::kNotANumber;
}

int ConsoleGetch() { return std::getchar(); }

#include "platform/console.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <optional>

#include "platform/answer_number.h"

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
  // after it left unread (platform/answer_number.h).
  int c;
  while ((c = std::getchar()) != EOF && std::isspace(c)) {
  }
  if (c == EOF) return FloatRead::kEndOfInput;
  AnswerScanner number;
  while (number.Take(c)) c = std::getchar();
  if (c != EOF) std::ungetc(c, stdin);
  if (const std::optional<float> v = number.Value(c)) {
    *value = *v;
    return FloatRead::kOk;
  }
  // Not a usable number: drop the rest of the line.
  while ((c = std::getchar()) != EOF && c != '\n') {
  }
  return FloatRead::kNotANumber;
}

int ConsoleGetch() { return std::getchar(); }

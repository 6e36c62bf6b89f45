// The text console: standard output and standard input through the C
// streams, so that formatted reads and single-character reads share one
// buffer.
#ifndef CBGEN_PLATFORM_CONSOLE_H_
#define CBGEN_PLATFORM_CONSOLE_H_

// Clears the text screen (only when standard output is a terminal).
void clrscr();

// Writes `text` to standard output and flushes it, so that it is visible
// before the next read waits.
void ConsolePrompt(const char* text);

enum class FloatRead { kOk, kNotANumber, kEndOfInput };

// Reads one float as "%f" does (blanks skipped, then the longest number),
// with a decimal comma taken as the point: "0,05" is 0.05. On kOk the rest
// of the line stays unread.
// On kNotANumber (no number, nan, inf, a number too large for a float, or
// one followed at once by a comma, as in "0,05,1") the rest of the line
// has been discarded. On kEndOfInput nothing more can be read.
FloatRead ConsoleReadFloat(float* value);

// Reads one character from standard input; EOF at the end.
int ConsoleGetch();

#endif  // CBGEN_PLATFORM_CONSOLE_H_

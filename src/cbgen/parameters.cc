/*
 * Asks the operator for a float again and again until one is usable; wrong usage or the end of
 * input ends the run.
 */
#include "cbgen/parameters.h"

#include "platform/console.h"
#include "platform/run_failure.h"

void SintaxeError() { EndRun(RunFailure::kUsage); }

float ReadParameter(const char* prompt) {
  for (;;) {
    ConsolePrompt(prompt);
    float value = 0;
    switch (ConsoleReadFloat(&value)) {
      case FloatRead::kOk:
        return value;
      case FloatRead::kNotANumber:
        continue;
      case FloatRead::kEndOfInput:
        EndRun(RunFailure::kEndOfInput);
    }
  }
}

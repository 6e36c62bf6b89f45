/*
 * Prompts for a float on the console until one parses; bad usage and the end of input both print a
 * message and exit with status 255.
 */
#include "driver/parameters.h"

#include <cstdio>
#include <cstdlib>

#include "platform/console.h"

void SintaxeError() {
  std::printf("\n   SINTAXE :  CBGEN  <NOME DO ARQUIVO>  \n");
  std::exit(255);
}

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
        std::printf("\nErro na leitura dos parametros ! \n");
        std::exit(255);
    }
  }
}

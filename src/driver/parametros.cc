/*
 * Prompts for numeric parameters on the console, ending the process with status 255 when usage is
 * wrong or input runs out.
 */
#include "driver/parametros.h"

#include <cstdio>
#include <cstdlib>

#include "platform/console.h"

// Does not return.
void SintaxeError() {
  std::printf("\n   SINTAXE :  CBGEN  <NOME DO ARQUIVO>  \n");
  std::exit(255);
}

// Text that is not a number prompts again; end of input exits, since retrying could loop forever.
float LeParametro(const char* prompt) {
  for (;;) {
    console_prompt(prompt);
    float value = 0;
    switch (console_read_float(&value)) {
      case LeituraFloat::kOk:
        return value;
      case LeituraFloat::kNotANumber:
        continue;
      case LeituraFloat::kEndOfInput:
        std::printf("\nErro na leitura dos parametros ! \n");
        std::exit(255);
    }
  }
}

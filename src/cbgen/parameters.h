// The run parameters typed by the operator.
#ifndef CBGEN_CBGEN_PARAMETERS_H_
#define CBGEN_CBGEN_PARAMETERS_H_

// The two prompts of the dialogue, in the order they are asked.
inline constexpr char kAlfaPrompt[] = " => Alfa...";
inline constexpr char kR0Prompt[] = "\n =>Raio...";

// Prints the usage message and exits with status 255.
[[noreturn]] void SintaxeError();

// Shows `prompt` and reads one float. Input that is no usable number
// (not a number, nan, inf) is dropped up to the end of its line and the
// prompt is shown again. At the end of input prints
// "\nErro na leitura dos parametros ! \n" and exits with status 255.
float ReadParameter(const char* prompt);

#endif  // CBGEN_CBGEN_PARAMETERS_H_

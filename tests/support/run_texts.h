// What a run prints and writes that many tests look for.
#ifndef CBGEN_TESTS_SUPPORT_RUN_TEXTS_H_
#define CBGEN_TESTS_SUPPORT_RUN_TEXTS_H_

#include <string>

// Both prompts of the dialogue, as a run that read both answers shows them
// (spelt out here, not taken from the program).
inline const std::string kPrompts = " => Alfa...\n =>Raio...";

// teste.cod holding the one neuron of an all-black picture: N = 1, then
// (0, 0, 0, 0, 1).
inline const std::string kBlackCodebook =
    std::string("\x01\x00", 2) + std::string(16, '\0') + std::string("\x00\x00\x80\x3F", 4);

#endif  // CBGEN_TESTS_SUPPORT_RUN_TEXTS_H_

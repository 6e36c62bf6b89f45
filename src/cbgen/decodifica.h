// The image pipeline: from the GIF file to the codebook.
#ifndef CBGEN_CBGEN_DECODIFICA_H_
#define CBGEN_CBGEN_DECODIFICA_H_

// Decodes the first image of the GIF file `nome`, paints it with its own
// palette, turns it grey when it fits the screen, trains the codebook on it
// and writes teste.cod. Graphics must be up. Returns only after the
// codebook has been written; every failure ends the run (status 255).
void Decodifica(const char* nome, float R0, float alfa);

#endif  // CBGEN_CBGEN_DECODIFICA_H_

#include "codebook/kohonen.h"

// Not built yet.
ResultadoTreino TreinaKohonen(int, int, int, int, std::uint8_t, float, float) { return {}; }
void GeradorKohonen(int, int, int, int, std::uint8_t, float, float) {}

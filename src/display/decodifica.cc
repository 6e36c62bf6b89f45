#include "display/decodifica.h"

// The pipeline is not built yet: graphics start and close again.
void Decodifica(const char*, float, float) {}

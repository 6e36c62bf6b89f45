#include "platform/backend.h"

// Built without a window back-end: every run is headless.
std::unique_ptr<DisplayBackend> OpenWindowBackend(int, int) { return nullptr; }

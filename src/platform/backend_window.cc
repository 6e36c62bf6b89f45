#include "platform/backend.h"

// Window back-end: not built yet; every run is headless.
std::unique_ptr<DisplayBackend> OpenWindowBackend(int, int) { return nullptr; }

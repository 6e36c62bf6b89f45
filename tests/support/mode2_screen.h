// The program's own start-up for tests, benchmarks and the fuzzer: the
// "SVGA256" driver claiming mode 2, started from a folder's driver file.
// Whether a window opens is up to the environment (DISPLAY and the like).
#ifndef CBGEN_TESTS_SUPPORT_MODE2_SCREEN_H_
#define CBGEN_TESTS_SUPPORT_MODE2_SCREEN_H_

// Forgets every registered driver, registers "SVGA256" claiming mode 2 and
// starts graphics with the driver file in `driver_dir`. False when the
// start failed (graphresult() was not kGraphOk).
bool StartMode2Screen(const char* driver_dir);

#endif  // CBGEN_TESTS_SUPPORT_MODE2_SCREEN_H_

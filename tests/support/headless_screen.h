// The program's screen in-process for tests: mode 2 of "SVGA256" (640 x 480)
// from the shipped driver file, always headless.
#ifndef CBGEN_TESTS_SUPPORT_HEADLESS_SCREEN_H_
#define CBGEN_TESTS_SUPPORT_HEADLESS_SCREEN_H_

#include <gtest/gtest.h>

// Forgets any registered driver, registers "SVGA256" claiming mode 2 and
// starts graphics with no display named. False when the start failed.
bool StartHeadlessScreen();
// Closes graphics and forgets the registered drivers.
void StopHeadlessScreen();

// A fixture whose every test runs on a fresh 640 x 480 screen.
class HeadlessScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(StartHeadlessScreen()); }
  void TearDown() override { StopHeadlessScreen(); }
};

#endif  // CBGEN_TESTS_SUPPORT_HEADLESS_SCREEN_H_

// The window's close button ends a run at once: status 255, the message,
// nothing on standard error, and no codebook.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/process.h"
#include "support/run_texts.h"
#include "support/scratch_dir.h"
#include "window/x_display.h"

namespace {

const std::string kClosed = "Janela fechada pelo operador ! \n";

using CloseTest = XvfbTest;

// Sends the close request until the program ends (a request that came
// before the window could take it is sent again); false when it did not
// end within 20 s.
bool CloseUntilEnded(const std::string& display, const XWindowInfo& w, Background& program) {
  return WaitFor(
      [&] {
        if (!program.Running()) return true;
        SendCloseRequest(display, w);
        return false;
      },
      20000);
}

// However the program uses the screen (many writes, reads only, a screen
// call only every 20 ms, or no screen call but the kernel's attention),
// the close request ends it.
TEST_F(CloseTest, CloseButtonEndsAProgramAtOnceWithStatus255) {
  for (const char* mode : {"draw", "read", "sparse", "attend"}) {
    Background program({std::string(CBGEN_BINARY_DIR) + "/draw_until_closed", mode}, "",
                       {{"DISPLAY", server_->display()}}, {"WAYLAND_DISPLAY"});
    XWindowInfo w = WaitForWindow(server_->display(), "cbgen", 20000);
    ASSERT_NE(w.id, 0u) << mode << ": no window";
    ASSERT_TRUE(program.Running()) << mode;
    // The program would end by itself with 3 after 60 s.
    EXPECT_TRUE(CloseUntilEnded(server_->display(), w, program)) << mode;
    EXPECT_EQ(program.Wait(5000), 255) << mode;
    EXPECT_EQ(program.Out(), kClosed) << mode;
    EXPECT_EQ(program.Err(), "") << mode;
    EXPECT_EQ(FindWindow(server_->display(), "cbgen").id, 0u) << mode;
  }
}

}  // namespace

// A picture far larger than the screen keeps cbgen busy painting (it is
// shrunk to fit, every row decoded) for about a second: time enough to
// close the window in the middle of the run.
TEST_F(CloseTest, ClosingTheWindowMidRunEndsCbgenWithoutACodebook) {
  ScratchDir dir;
  const std::string big = dir.File("grande.gif");
  ProcessOptions make;
  make.close_stdin = true;
  ProcessResult made = RunProcess(
      {"/bin/sh", "-c",
       "exec gifsicle --resize 16000x12000 '" CBGEN_SOURCE_DIR "/samples/logo.gif' -o '" + big +
           "'"},
      make);
  if (made.exit_status == 127) GTEST_SKIP() << "gifsicle is not installed";
  ASSERT_EQ(made.exit_status, 0) << made.err;

  Background cbgen({CbgenPath(), big}, dir.path(), {{"DISPLAY", server_->display()}},
                   {"WAYLAND_DISPLAY"}, "0.05\n0.1\n");
  XWindowInfo w = WaitForWindow(server_->display(), "cbgen", 20000);
  ASSERT_NE(w.id, 0u) << "no window";
  ASSERT_TRUE(cbgen.Running()) << "the run ended before the close request: " << cbgen.Out();
  EXPECT_TRUE(CloseUntilEnded(server_->display(), w, cbgen));
  EXPECT_EQ(cbgen.Wait(10000), 255);
  EXPECT_EQ(cbgen.Out(), kPrompts + kClosed);
  EXPECT_EQ(cbgen.Err(), "");
  EXPECT_FALSE(dir.Exists("teste.cod"));
}

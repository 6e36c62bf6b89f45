// cbgen as an operator meets it: answers typed at a terminal, a window to
// watch, the final screen held until a key, the progress in the title, and
// the ways a run ends early from the window (Escape, a lost display, a
// close while the run waits for its picture).
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cbgen/screen_marks.h"
#include "codebook/codebook_file.h"
#include "codebook/kohonen.h"
#include "platform/dac.h"
#include "platform/graphics.h"
#include "screen/paint.h"
#include "support/headless_screen.h"
#include "support/process.h"
#include "support/run_texts.h"
#include "support/scratch_dir.h"
#include "window/x_display.h"

namespace {

using OperatorTest = XvfbTest;

const std::string kRose = std::string(CBGEN_SOURCE_DIR) + "/samples/rose.gif";

// The screen, registers and codebook a run on `picture` leaves, worked out
// in-process on a headless screen.
struct FinalScreen {
  std::vector<std::uint8_t> pixels, dac;
  std::string codebook;
  size_t neurons = 0;
};

FinalScreen InProcess(const std::string& picture, float R0, float alfa) {
  FinalScreen f;
  EXPECT_TRUE(StartHeadlessScreen());
  int error = 0;
  GifFileType* gif = DGifOpenFileName(picture.c_str(), &error);
  Painting p;
  EXPECT_TRUE(gif != nullptr && PaintFirstImage(gif, &p).ok());
  ScreenMarks marks;
  const TrainingResult r = TrainKohonen(GraphPixelView(), p.rect, R0, alfa, &marks);
  DGifCloseFile(gif, &error);
  f.pixels.assign(GraphFramebuffer(), GraphFramebuffer() + 640 * 480);
  f.dac.assign(DacTable(), DacTable() + 768);
  const std::vector<std::uint8_t> bytes = CodebookBytes(r.W);
  f.codebook.assign(bytes.begin(), bytes.end());
  f.neurons = r.W.size();
  StopHeadlessScreen();
  return f;
}

// Presses `key` in the window, as the operator would. Only the press: the
// window may be gone before a release could reach it.
void PressKey(const std::string& display, const XWindowInfo& w, const std::string& key) {
  ProcessOptions o;
  o.close_stdin = true;
  o.set_env = {{"DISPLAY", display}};
  RunProcess({"/usr/bin/xdotool", "keydown", "--window", std::to_string(w.id), key}, o);
}

// Presses `key` until the program ends (a press the window could not take
// yet is made again); false when it did not end within 20 s.
bool PressUntilEnded(const std::string& display, const XWindowInfo& w, const std::string& key,
                     Background& program) {
  return WaitFor(
      [&] {
        if (!program.Running()) return true;
        PressKey(display, w, key);
        return false;
      },
      20000);
}

// A picture far larger than the screen: painting it (shrunk to fit, every
// row decoded) keeps cbgen busy for about a second.
std::string LargePicture(const ScratchDir& dir) {
  const std::string big = dir.File("large.gif");
  ProcessOptions make;
  make.close_stdin = true;
  const ProcessResult made = RunProcess(
      {"/bin/sh", "-c",
       "exec gifsicle --resize 16000x12000 '" CBGEN_SOURCE_DIR "/samples/logo.gif' -o '" + big +
           "'"},
      make);
  return made.exit_status == 0 ? big : "";
}

TEST_F(OperatorTest, TheFinalScreenStaysUpUntilAKeyAtATerminal) {
  const FinalScreen want = InProcess(kRose, 0.1f, 0.05f);
  const std::string title = "cbgen - rose.gif - " + std::to_string(want.neurons) +
                            " neurons written to teste.cod - press a key to close";
  ScratchDir dir;
  dir.Write("rose.gif", ReadFileBytes(kRose));
  Background cbgen({CbgenPath(), "rose.gif"}, dir.path(), {{"DISPLAY", server_->display()}},
                   {"WAYLAND_DISPLAY"}, "0.05\n0.1\n", /*terminal=*/true);
  if (!cbgen.has_terminal()) GTEST_SKIP() << "no pseudo-terminal to be had here";
  XWindowInfo w;
  ASSERT_TRUE(WaitFor([&] { return (w = FindWindow(server_->display(), title)).id != 0; }, 20000))
      << "no window titled \"" << title << "\"";
  EXPECT_TRUE(dir.Read("teste.cod") == want.codebook);
  ASSERT_TRUE(cbgen.Running()) << "the run did not wait: " << cbgen.Out();
  std::string why;
  EXPECT_TRUE(WaitFor(
      [&] {
        why = ShotMismatches(GrabWindow(server_->display(), w), want.pixels.data(), 640, 480,
                             want.dac.data(), 1);
        return why.empty();
      },
      5000))
      << why;
  EXPECT_TRUE(PressUntilEnded(server_->display(), w, "space", cbgen));
  EXPECT_EQ(cbgen.Wait(20000), 0);
  EXPECT_EQ(cbgen.Out(), kPrompts);
  EXPECT_TRUE(dir.Read("teste.cod") == want.codebook) << "the codebook changed";
}

// With a display the window module is loaded, and SDL with it.
TEST_F(OperatorTest, AWindowedRunLoadsTheWindowModule) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo(dir.File("pipe.gif").c_str(), 0600), 0);
  Background cbgen({CbgenPath(), "pipe.gif"}, dir.path(), {{"DISPLAY", server_->display()}},
                   {"WAYLAND_DISPLAY"}, "0.05\n0.1\n");
  ASSERT_NE(WaitForWindow(server_->display(), "cbgen - pipe.gif - opening", 20000).id, 0u);
  const std::string maps = ReadFileBytes("/proc/" + std::to_string(cbgen.pid()) + "/maps");
  EXPECT_NE(maps.find("libcbgen_window.so"), std::string::npos);
  EXPECT_NE(maps.find("libSDL2"), std::string::npos);
}

TEST_F(OperatorTest, AnswersFromAPipeDoNotWait) {
  ScratchDir dir;
  dir.Write("rose.gif", ReadFileBytes(kRose));
  Background cbgen({CbgenPath(), "rose.gif"}, dir.path(), {{"DISPLAY", server_->display()}},
                   {"WAYLAND_DISPLAY"}, "0.05\n0.1\n");
  EXPECT_EQ(cbgen.Wait(20000), 0);
  EXPECT_TRUE(dir.Exists("teste.cod"));
}

// Escape (or q) in the window during the run is its close button.
TEST_F(OperatorTest, EscapeOrQMidRunEndsTheRunWithoutACodebook) {
  ScratchDir dir;
  const std::string big = LargePicture(dir);
  if (big.empty()) GTEST_SKIP() << "gifsicle could not make the picture";
  for (const char* key : {"Escape", "q"}) {
    SCOPED_TRACE(key);
    Background cbgen({CbgenPath(), big}, dir.path(), {{"DISPLAY", server_->display()}},
                     {"WAYLAND_DISPLAY"}, "0.05\n0.1\n", /*terminal=*/true);
    const XWindowInfo w = WaitForWindow(server_->display(), "cbgen", 20000);
    ASSERT_NE(w.id, 0u) << "no window";
    EXPECT_TRUE(PressUntilEnded(server_->display(), w, key, cbgen));
    EXPECT_EQ(cbgen.Wait(20000), 255);
    EXPECT_EQ(cbgen.Out(), kPrompts + std::string("Janela fechada pelo operador ! \n"));
    EXPECT_FALSE(dir.Exists("teste.cod"));
  }
}

// The display goes away in the middle of the run (the X server ends, or
// drops the program's connection): the run goes on headless and writes
// the codebook a run without a display writes.
TEST(LostDisplayTest, TheRunGoesOnHeadless) {
  ScratchDir dir;
  const std::string big = LargePicture(dir);
  if (big.empty()) GTEST_SKIP() << "gifsicle could not make the picture";
  const ProcessResult headless = RunHeadless({CbgenPath(), big}, dir.path(), "0.05\n0.1\n");
  ASSERT_EQ(headless.exit_status, 0);
  const std::string want = dir.Read("teste.cod");
  for (bool kill_server : {true, false}) {
    SCOPED_TRACE(kill_server ? "server ended" : "connection dropped");
    std::filesystem::remove(dir.File("teste.cod"));
    auto server = std::make_unique<XvfbServer>(800, 600);
    if (!server->ok()) GTEST_SKIP() << server->why();
    const std::string display = server->display();
    Background cbgen({CbgenPath(), big}, dir.path(), {{"DISPLAY", display}}, {"WAYLAND_DISPLAY"},
                     "0.05\n0.1\n", /*terminal=*/true);
    ASSERT_NE(WaitForWindow(display, "cbgen", 20000).id, 0u) << "no window";
    if (kill_server) {
      server.reset();
    } else {
      ProcessOptions o;
      o.close_stdin = true;
      o.set_env = {{"DISPLAY", display}};
      RunProcess({"/usr/bin/xdotool", "search", "--name", "^cbgen", "windowkill"}, o);
    }
    EXPECT_EQ(cbgen.Wait(30000), 0);
    EXPECT_EQ(cbgen.Out(), kPrompts);
    EXPECT_EQ(cbgen.Err(), "");
    EXPECT_TRUE(dir.Read("teste.cod") == want) << "not the headless run's codebook";
  }
}

// The run waits for its picture (a named pipe nobody writes to): a close
// then ends it within about a second, from the window's own thread.
TEST_F(OperatorTest, CloseWhileTheRunWaitsForItsPictureEndsIt) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo(dir.File("pipe.gif").c_str(), 0600), 0);
  Background cbgen({CbgenPath(), "pipe.gif"}, dir.path(), {{"DISPLAY", server_->display()}},
                   {"WAYLAND_DISPLAY"}, "0.05\n0.1\n");
  const XWindowInfo w = WaitForWindow(server_->display(), "cbgen - pipe.gif - opening", 20000);
  ASSERT_NE(w.id, 0u) << "no window";
  ASSERT_TRUE(SendCloseRequest(server_->display(), w));
  EXPECT_EQ(cbgen.Wait(10000), 255);
  EXPECT_EQ(cbgen.Out(), kPrompts + std::string("Janela fechada pelo operador ! \n"));
  EXPECT_FALSE(dir.Exists("teste.cod"));
}

// No thread to be had for the window (a process limit): the run is
// headless, with the same codebook and nothing on standard error.
TEST_F(OperatorTest, NoThreadForTheWindowMeansHeadless) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers need threads of their own at the end of the run";
#endif
  if (getuid() != 0) GTEST_SKIP() << "needs root, to run cbgen as another user under a limit";
  // The program and its window module, where that other user may run them
  // (the build folder may lie in root's own home).
  ScratchDir dir;
  dir.Write("rose.gif", ReadFileBytes(kRose));
  chmod(dir.path().c_str(), 0777);
  for (const char* file : {"cbgen", "libcbgen_window.so"}) {
    dir.Write(file, ReadFileBytes(std::string(CBGEN_BINARY_DIR) + "/" + file));
    chmod(dir.File(file).c_str(), 0755);
  }
  const std::string cbgen = dir.File("cbgen");
  const ProcessResult headless = RunHeadless({cbgen, "rose.gif"}, dir.path(), "0.05\n0.1\n");
  const std::string want = dir.Read("teste.cod");
  std::filesystem::remove(dir.File("teste.cod"));
  ProcessOptions o;
  o.cwd = dir.path();
  o.input = "0.05\n0.1\n";
  o.set_env = {{"DISPLAY", server_->display()}};
  o.unset_env = {"WAYLAND_DISPLAY"};
  // Root is not held to the process limit, so cbgen runs as nobody.
  const ProcessResult r =
      RunProcess({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                  "/usr/bin/prlimit", "--nproc=1", cbgen, "rose.gif"},
                 o);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(dir.Read("teste.cod") == want);
}

}  // namespace

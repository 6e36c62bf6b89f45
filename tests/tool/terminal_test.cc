// cbtool on a terminal (a pseudo-terminal that util-linux's script gives):
// the progress bar of long work on standard error, compress's last line,
// and nothing of either when standard error is no terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/scratch_dir.h"
#include "support/test_gif.h"

namespace {

const std::string kRose = std::string(CBGEN_SOURCE_DIR) + "/samples/rose.gif";
const std::string kCbtool = std::string(CBGEN_BINARY_DIR) + "/cbtool";

// `command` (a shell line) run on a pseudo-terminal: what the terminal
// showed, and the status.
ProcessResult OnTerminal(const ScratchDir& dir, const std::string& command,
                         const std::string& progress_after) {
  ProcessOptions options;
  options.cwd = dir.path();
  options.close_stdin = true;
  options.set_env = {{"CBTOOL_PROGRESS_AFTER", progress_after}};
  return RunProcess({"/bin/sh", "-c", "exec script -qec \"$1\" /dev/null", "sh", command}, options);
}

// Whether this machine gives pseudo-terminals at all (a chroot or a
// container may have no /dev/pts).
bool HasPseudoTerminals() {
  const int fd = posix_openpt(O_RDWR | O_NOCTTY);
  if (fd < 0) return false;
  close(fd);
  return true;
}

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasTool("script")) GTEST_SKIP() << "util-linux's script is not installed";
    if (!HasPseudoTerminals()) GTEST_SKIP() << "this machine gives no pseudo-terminals";
    std::filesystem::copy_file(kRose, dir_.File("p.gif"));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{kCbtool, "train", "p.gif", "--alfa", "0.05", "--r0", "0.1", "-o",
                                   "cb.cod"},
          {kCbtool, "compress", "p.gif", "cb.cod", "-o", "s.cbix"}}) {
      const ProcessResult r = RunHeadless(args, dir_.path(), "");
      ASSERT_EQ(r.exit_status, 0) << r.err;
    }
  }
  ScratchDir dir_;
};

const std::vector<std::string> kLongWork = {
    "compress p.gif cb.cod -o t.cbix",   "compress p.gif cb.cod --lambda 4 -o t.cbix",
    "decompress s.cbix cb.cod -o t.png", "eval p.gif cb.cod",
    "jpeg p.gif --quality 30,60",        "refine cb.cod p.gif --iterations 2 -o t.cod",
};

// With the wait set to none, every such subcommand draws the bar on the
// terminal; without a terminal it writes nothing to standard error.
TEST_F(TerminalTest, LongWorkShowsTheBarOnATerminalOnly) {
  for (const std::string& work : kLongWork) {
    SCOPED_TRACE(work);
    const ProcessResult shown = OnTerminal(dir_, kCbtool + " " + work, "0");
    ASSERT_EQ(shown.exit_status, 0) << shown.out;
    EXPECT_NE(shown.out.find("\r["), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("\r\033[K"), std::string::npos) << "the bar is cleared";
    ProcessOptions plain;
    plain.cwd = dir_.path();
    plain.close_stdin = true;
    plain.set_env = {{"CBTOOL_PROGRESS_AFTER", "0"}};
    const ProcessResult quiet = RunProcess({"/bin/sh", "-c", kCbtool + " " + work}, plain);
    ASSERT_EQ(quiet.exit_status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
  }
}

// train, sweep and anchor draw their bar at once, whatever the wait.
TEST_F(TerminalTest, SetWorkShowsTheBarAtOnce) {
  for (const std::string work :
       {"train p.gif --alfa 0.05 --r0 0.1 -o t.cod", "sweep p.gif --alfa 0.05 --r0 0.1,0.2",
        "anchor p.gif --codec jpeg --quality 50"}) {
    SCOPED_TRACE(work);
    const ProcessResult shown = OnTerminal(dir_, kCbtool + " " + work, "1000");
    ASSERT_EQ(shown.exit_status, 0) << shown.out;
    EXPECT_NE(shown.out.find("\r["), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("\r\033[K"), std::string::npos) << "the bar is cleared";
  }
}

// compress ends with a line of what it wrote on a terminal, whatever the
// wait; the bytes are the file's.
TEST_F(TerminalTest, CompressSaysWhatItWrote) {
  const ProcessResult r = OnTerminal(dir_, kCbtool + " compress p.gif cb.cod -o t.cbix", "1000");
  ASSERT_EQ(r.exit_status, 0) << r.out;
  const std::size_t bytes = dir_.Read("t.cbix").size();
  const std::string line = std::to_string(bytes) + " bytes, ";
  EXPECT_EQ(r.out.rfind(line, 0), 0u) << r.out;
  EXPECT_NE(r.out.find(" bpp, written to t.cbix"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('['), std::string::npos) << "no bar before its wait";
  const ProcessResult out =
      OnTerminal(dir_, kCbtool + " compress p.gif cb.cod -o - > piped.cbix", "1000");
  ASSERT_EQ(out.exit_status, 0) << out.out;
  EXPECT_NE(out.out.find("written to standard output"), std::string::npos) << out.out;
  EXPECT_EQ(dir_.Read("piped.cbix"), dir_.Read("t.cbix"));
}

}  // namespace

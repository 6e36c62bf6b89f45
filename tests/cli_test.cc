// The command line and the parameter dialogue, run as a process.
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/process.h"
#include "support/run_texts.h"
#include "support/scratch_dir.h"

namespace {

ProcessResult RunCbgen(const std::vector<std::string>& args, const std::string& input,
                       const ScratchDir& dir) {
  std::vector<std::string> argv = {CbgenPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunHeadless(argv, dir.path(), input);
}

TEST(CliTest, WrongArgumentCountGivesOnlyTheUsage) {
  ScratchDir dir;
  for (const auto& args :
       std::vector<std::vector<std::string>>{{}, {"a.gif", "b.gif"}, {"a", "b", "c"}}) {
    ProcessResult r = RunCbgen(args, "0.05\n0.1\n", dir);
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_EQ(r.out, RunFailureText(RunFailure::kUsage));
    EXPECT_EQ(r.err, "");
  }
}

TEST(CliTest, NonNumbersAreRefusedAndThePromptShownAgain) {
  ScratchDir dir;
  ProcessResult r = RunCbgen({"none.gif"}, "abc\nnan\n0.05\ninf 3\n-0.1e-1\n", dir);
  EXPECT_EQ(r.out.substr(0, 55), " => Alfa... => Alfa... => Alfa...\n =>Raio...\n =>Raio...");
  EXPECT_EQ(r.err, "");
}

TEST(CliTest, EndOfInputBeforeANumberEndsTheRun) {
  ScratchDir dir;
  struct Case {
    std::string input;
    std::string out;
  } cases[] = {
      {"", std::string(kAlfaPrompt)},
      {"x\n", std::string(kAlfaPrompt) + kAlfaPrompt},
      {"0.05\n", kPrompts},
  };
  for (const Case& c : cases) {
    ProcessResult r = RunCbgen({"none.gif"}, c.input, dir);
    EXPECT_EQ(r.exit_status, 255) << c.input;
    EXPECT_EQ(r.out, c.out + RunFailureText(RunFailure::kEndOfInput));
  }
}

// A driver file the folder names but that cannot be read (a link to
// nowhere) fails the start-up, whatever is installed: the installed driver
// file stands in only where the folder holds none at all.
TEST(CliTest, UnreadableDriverFileFailsAfterTheDialogue) {
  ScratchDir dir(/*with_driver=*/false);
  ASSERT_EQ(symlink("/nonexistent/SVGA256.DRV", dir.File("SVGA256.DRV").c_str()), 0);
  ProcessResult r = RunCbgen({"none.gif"}, "0.05\n0.1\n", dir);
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_EQ(r.out, kPrompts + RunFailureText(RunFailure::kGraphicsStart));
  EXPECT_EQ(r.err, "");
}

TEST(CliTest, BothParametersOnOneLineAreRead) {
  ScratchDir dir(/*with_driver=*/false);
  ASSERT_EQ(symlink("/nonexistent/SVGA256.DRV", dir.File("SVGA256.DRV").c_str()), 0);
  ProcessResult r = RunCbgen({"none.gif"}, "0.05 0.1\n", dir);
  EXPECT_EQ(r.out, kPrompts + RunFailureText(RunFailure::kGraphicsStart));
}

}  // namespace

// The command line and the parameter dialogue, run as a process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "support/process.h"
#include "support/run_texts.h"
#include "support/scratch_dir.h"

namespace {

bool HasPseudoTerminals() {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
  close(master);
  close(slave);
  return true;
}

// Runs argv in `cwd` with `input` on standard input and standard error on
// a pseudo-terminal; what the terminal showed.
std::string RunWithTerminalStderr(const std::vector<std::string>& argv, const std::string& cwd,
                                  const std::string& input) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "no terminal";
  int answers[2];
  if (pipe(answers) != 0) return "no pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(answers[0], 0);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(slave, 2);
    close(master);
    close(answers[1]);
    ProcessOptions options;
    options.cwd = cwd;
    options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
    ExecChild(argv, options);
  }
  close(slave);
  close(answers[0]);
  [[maybe_unused]] ssize_t n = write(answers[1], input.data(), input.size());
  close(answers[1]);
  std::string shown;
  char buffer[4096];
  for (;;) {
    pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) break;
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;  // the child closed the terminal
    shown.append(buffer, static_cast<std::size_t>(got));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  return shown;
}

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
    EXPECT_EQ(r.out, "\n   SINTAXE :  CBGEN  <NOME DO ARQUIVO>  \n");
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
      {"", " => Alfa..."},
      {"x\n", std::string(" => Alfa... => Alfa...")},
      {"0.05\n", kPrompts},
  };
  for (const Case& c : cases) {
    ProcessResult r = RunCbgen({"none.gif"}, c.input, dir);
    EXPECT_EQ(r.exit_status, 255) << c.input;
    EXPECT_EQ(r.out, c.out + std::string("\nErro na leitura dos parametros ! \n"));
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
  EXPECT_EQ(r.out, kPrompts + std::string("Erro na inicializacao grafica !\n"));
  EXPECT_EQ(r.err, "");
}

// Where the folder holds no driver file at all, the one beside the binary
// (the build tree's copy) serves: the run is the same as beside it.
TEST(CliTest, TheDriverFileBesideTheBinaryServesWhereTheFolderHasNone) {
  const std::string picture = std::string(CBGEN_SOURCE_DIR) + "/samples/rose.gif";
  ScratchDir with(/*with_driver=*/true), without(/*with_driver=*/false);
  const ProcessResult a = RunCbgen({picture}, "0.05\n0.1\n", with),
                      b = RunCbgen({picture}, "0.05\n0.1\n", without);
  ASSERT_EQ(a.exit_status, 0) << a.out;
  EXPECT_EQ(b.exit_status, 0) << b.out;
  EXPECT_EQ(b.out, a.out);
  EXPECT_EQ(without.Read("teste.cod"), with.Read("teste.cod"));
}

TEST(CliTest, BothParametersOnOneLineAreRead) {
  ScratchDir dir(/*with_driver=*/false);
  ASSERT_EQ(symlink("/nonexistent/SVGA256.DRV", dir.File("SVGA256.DRV").c_str()), 0);
  ProcessResult r = RunCbgen({"none.gif"}, "0.05 0.1\n", dir);
  EXPECT_EQ(r.out, kPrompts + std::string("Erro na inicializacao grafica !\n"));
}

// A headless run loads nothing of the window: no SDL library is mapped.
// The run is caught while it opens its picture (a named pipe this test
// writes), past the graphics start-up, and its maps read then.
TEST(CliTest, AHeadlessRunMapsNoSdl) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo(dir.File("p.gif").c_str(), 0600), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY), out = open("/dev/null", O_WRONLY);
    int answers[2];
    if (pipe(answers) != 0 || write(answers[1], "0.05\n0.1\n", 10) != 10) _exit(126);
    close(answers[1]);
    dup2(answers[0], 0);
    dup2(out, 1);
    close(in);
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    execl(CbgenPath().c_str(), "cbgen", "p.gif", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Opening the pipe returns once cbgen opens it for reading.
  const int fifo = open(dir.File("p.gif").c_str(), O_WRONLY);
  ASSERT_GE(fifo, 0);
  const std::string maps = ReadFileBytes("/proc/" + std::to_string(pid) + "/maps");
  close(fifo);  // no picture: the run ends with its message
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_NE(maps.find("/cbgen\n"), std::string::npos) << "not cbgen's maps";
  EXPECT_EQ(maps.find("libSDL2"), std::string::npos);
  EXPECT_EQ(maps.find("libcbgen_window"), std::string::npos);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255);
}

// At a terminal, the run ends with a line on standard error saying what it
// trained on; elsewhere standard error stays empty, and standard output is
// the same either way.
TEST(CliTest, AtATerminalTheRunSaysWhatItTrained) {
  if (!HasPseudoTerminals()) GTEST_SKIP() << "no pseudo-terminal to be had here";
  const struct {
    const char* picture;
    const char* line;
  } cases[] = {
      {"samples/rose.gif",
       "24 neurons written to teste.cod (rose.gif, 210 x 138, grey levels)\r\n"},
      {"tests/golden/logo800.gif",
       "written to teste.cod (logo800.gif, 800 x 600, shrunk to the screen, so trained in colour "
       "indices; cbtool train trains grey levels at full size)\r\n"},
      {"tests/golden/granite_i.gif",
       "written to teste.cod (granite_i.gif, 128 x 128, interlaced, so trained in colour indices; "
       "cbtool train trains grey levels at full size)\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.picture);
    ScratchDir dir;
    const std::string picture = std::string(CBGEN_SOURCE_DIR) + "/" + c.picture;
    const std::string err =
        RunWithTerminalStderr({CbgenPath(), picture}, dir.path(), "0.05\n0.1\n");
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    const ProcessResult plain = RunCbgen({picture}, "0.05\n0.1\n", dir);
    EXPECT_EQ(plain.exit_status, 0);
    EXPECT_EQ(plain.err, "") << "not a terminal: nothing more";
  }
}

}  // namespace

#include "codebook/codebook_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "codebook/normalize.h"
#include "platform/atomic_file.h"
#include "support/scratch_dir.h"
#include "support/status_assert.h"

namespace {

std::string Text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

const Neuron kBlack = {0, 0, 0, 0, 1};
// The vector of the window 252, 0, 128, 4.
Neuron WorkedExampleNeuron() {
  std::uint16_t x[5] = {252, 0, 128, 4, 0};
  Neuron v;
  Normaliza_X(x, v.data(), 4);
  return v;
}
const Neuron kExample = WorkedExampleNeuron();

TEST(CodebookBytes, KnownByteStrings) {
  const std::vector<Neuron> only_black = {kBlack};
  EXPECT_EQ(Text(CodebookBytes(only_black)), std::string("\x01\x00"
                                                         "\x00\x00\x00\x00"
                                                         "\x00\x00\x00\x00"
                                                         "\x00\x00\x00\x00"
                                                         "\x00\x00\x00\x00"
                                                         "\x00\x00\x80\x3F",
                                                         22));

  const std::vector<Neuron> two = {kBlack, kExample};
  const std::string bytes = Text(CodebookBytes(two));
  ASSERT_EQ(bytes.size(), 42u);
  EXPECT_EQ(bytes.substr(0, 2), std::string("\x02\x00", 2));
  EXPECT_EQ(bytes.substr(22),
            std::string("\x37\x5E\xFC\x3E\x00\x00\x00\x00\xDB\x2F\x80\x3E\xDB\x2F\x00\x3C"
                        "\xA2\x4F\x55\x3F",
                        20));
}

TEST(CodebookBytes, CountIsLittleEndianAndNeverCut) {
  const std::vector<Neuron> W(2399, kExample);
  const auto bytes = CodebookBytes(W);
  ASSERT_EQ(bytes.size(), 47982u);
  EXPECT_EQ(bytes[0], 0x5F);
  EXPECT_EQ(bytes[1], 0x09);
  EXPECT_EQ(CodebookBytes(std::vector<Neuron>(65535, kBlack)).size(), 2u + 20 * 65535);
  EXPECT_TRUE(CodebookBytes(std::vector<Neuron>(65536, kBlack)).empty()) << "count would be 0";
}

// Names in the folder other than the driver file: no temporary file may
// be left behind.
std::vector<std::string> Names(const ScratchDir& d) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(d.path())) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// What teste.cod is: its bytes, or "folder".
std::string What(const ScratchDir& d) {
  return std::filesystem::is_directory(d.File("teste.cod")) ? "folder" : d.Read("teste.cod");
}

TEST(WriteCodebook, WritesAndReplacesTheFile) {
  ScratchDir d(false);
  const std::vector<Neuron> one = {kBlack}, two = {kBlack, kExample};
  ASSERT_TRUE(IsOk(WriteCodebook(d.File("teste.cod"), two)));
  EXPECT_EQ(d.Read("teste.cod"), Text(CodebookBytes(two)));
  ASSERT_TRUE(IsOk(WriteCodebook(d.File("teste.cod"), one)));
  EXPECT_EQ(d.Read("teste.cod"), Text(CodebookBytes(one)));
  EXPECT_EQ(Names(d), std::vector<std::string>{"teste.cod"});

  // A new file is an ordinary one (0666 less the umask); a replaced one
  // keeps its mode.
  struct stat st;
  const mode_t mask = umask(022);
  std::filesystem::remove(d.File("teste.cod"));
  ASSERT_TRUE(IsOk(WriteCodebook(d.File("teste.cod"), one)));
  ASSERT_EQ(stat(d.File("teste.cod").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  chmod(d.File("teste.cod").c_str(), 0640);
  ASSERT_TRUE(IsOk(WriteCodebook(d.File("teste.cod"), two)));
  ASSERT_EQ(stat(d.File("teste.cod").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  umask(mask);
}

TEST(WriteCodebook, FailuresLeaveThePreviousFile) {
  const std::vector<Neuron> W = {kBlack, kExample};
  const struct {
    const char* name;
    const char* path;  // in the test's folder
    void (*prepare)(const ScratchDir& d);
    std::vector<std::string> names_after;
  } cases[] = {
      {"read-only teste.cod",
       "teste.cod",
       [](const ScratchDir& d) {
         d.Write("teste.cod", "previous");
         chmod(d.File("teste.cod").c_str(), 0444);
       },
       {"teste.cod"}},
      {"teste.cod is a folder",
       "teste.cod",
       [](const ScratchDir& d) { std::filesystem::create_directory(d.File("teste.cod")); },
       {"teste.cod"}},
      {"no such folder", "missing/teste.cod", [](const ScratchDir&) {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d(false);
    c.prepare(d);
    const std::string before = What(d);
    EXPECT_EQ(WriteCodebook(d.File(c.path), W).code(), StatusCode::kIo);
    EXPECT_EQ(What(d), before);
    EXPECT_EQ(Names(d), c.names_after) << "no temporary file is left";
  }
  {
    SCOPED_TRACE("too many neurons for the count");
    ScratchDir d(false);
    d.Write("teste.cod", "previous");
    EXPECT_EQ(WriteCodebook(d.File("teste.cod"), std::vector<Neuron>(65536, kBlack)).code(),
              StatusCode::kLimit);
    EXPECT_EQ(d.Read("teste.cod"), "previous");
  }
}

// A write cut short in a child process, each way a real run meets: the
// previous codebook survives and no temporary file is left behind.
//  - a full disk, made with a file size limit: the write fails (the limit's
//    signal, SIGXFSZ, does not kill the process) and reports it;
//  - SIGINT, SIGTERM or SIGHUP while the bytes wait for the disk: the
//    process ends by that signal, as it would have without the write.
TEST(WriteCodebook, CutShortLeavesThePreviousFileAndNoTemporary) {
  const struct {
    const char* name;
    int size_limit;  // bytes; 0: none
    int signal;      // raised while the write waits for the disk; 0: none
  } cases[] = {
      {"file size limit", 1000, 0},
      {"SIGINT", 0, SIGINT},
      {"SIGTERM", 0, SIGTERM},
      {"SIGHUP", 0, SIGHUP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d(false);
    d.Write("teste.cod", "previous");
    const std::vector<Neuron> W(2000, kExample);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (c.size_limit > 0) {
        const rlimit limit = {static_cast<rlim_t>(c.size_limit), static_cast<rlim_t>(c.size_limit)};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      static int pending_signal;
      pending_signal = c.signal;
      if (c.signal != 0) g_atomic_write_pause = [] { raise(pending_signal); };
      _exit(WriteCodebook(d.File("teste.cod"), W).ok() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (c.signal == 0) {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 1) << "the failed write is reported";
    } else {
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), c.signal);
    }
    EXPECT_EQ(d.Read("teste.cod"), "previous");
    EXPECT_EQ(Names(d), std::vector<std::string>{"teste.cod"});
  }
}

}  // namespace

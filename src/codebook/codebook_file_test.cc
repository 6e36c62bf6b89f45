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
#include "support/scratch_dir.h"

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
  std::string preto("\x01\x00", 2);
  preto += std::string(16, '\0') + std::string("\x00\x00\x80\x3F", 4);
  EXPECT_EQ(Text(CodebookBytes(only_black)), preto);

  const std::vector<Neuron> dois = {kBlack, kExample};
  const std::string bytes = Text(CodebookBytes(dois));
  ASSERT_EQ(bytes.size(), 42u);
  EXPECT_EQ(bytes.substr(0, 2), std::string("\x02\x00", 2));
  EXPECT_EQ(bytes.substr(22),
            std::string("\x37\x5E\xFC\x3E\x00\x00\x00\x00\xDB\x2F\x80\x3E\xDB\x2F\x00\x3C"
                        "\xA2\x4F\x55\x3F",
                        20));
}

TEST(CodebookBytes, LargestCodebookCountIsLittleEndian) {
  const std::vector<Neuron> W(2399, kExample);
  const auto bytes = CodebookBytes(W);
  ASSERT_EQ(bytes.size(), 47982u);
  EXPECT_EQ(bytes[0], 0x5F);
  EXPECT_EQ(bytes[1], 0x09);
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

TEST(WriteCodebook, WritesAndReplacesTheFile) {
  ScratchDir d(false);
  const std::vector<Neuron> um = {kBlack}, dois = {kBlack, kExample};
  ASSERT_TRUE(WriteCodebook(d.File("teste.cod"), dois));
  EXPECT_EQ(d.Read("teste.cod"), Text(CodebookBytes(dois)));
  ASSERT_TRUE(WriteCodebook(d.File("teste.cod"), um));
  EXPECT_EQ(d.Read("teste.cod"), Text(CodebookBytes(um)));
  EXPECT_EQ(Names(d), std::vector<std::string>{"teste.cod"});

  // A new file is an ordinary one (0666 less the umask); a replaced one
  // keeps its mode.
  struct stat st;
  const mode_t mask = umask(022);
  std::filesystem::remove(d.File("teste.cod"));
  ASSERT_TRUE(WriteCodebook(d.File("teste.cod"), um));
  ASSERT_EQ(stat(d.File("teste.cod").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  chmod(d.File("teste.cod").c_str(), 0640);
  ASSERT_TRUE(WriteCodebook(d.File("teste.cod"), dois));
  ASSERT_EQ(stat(d.File("teste.cod").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  umask(mask);
}

TEST(WriteCodebook, FailuresLeaveThePreviousFile) {
  const std::vector<Neuron> W = {kBlack, kExample};
  {
    SCOPED_TRACE("read-only teste.cod");
    ScratchDir d(false);
    d.Write("teste.cod", "anterior");
    chmod(d.File("teste.cod").c_str(), 0444);
    EXPECT_FALSE(WriteCodebook(d.File("teste.cod"), W));
    EXPECT_EQ(d.Read("teste.cod"), "anterior");
    EXPECT_EQ(Names(d), std::vector<std::string>{"teste.cod"});
  }
  {
    SCOPED_TRACE("teste.cod is a folder");
    ScratchDir d(false);
    std::filesystem::create_directory(d.File("teste.cod"));
    EXPECT_FALSE(WriteCodebook(d.File("teste.cod"), W));
    EXPECT_TRUE(std::filesystem::is_directory(d.File("teste.cod")));
    EXPECT_EQ(Names(d), std::vector<std::string>{"teste.cod"});
  }
  {
    SCOPED_TRACE("no such folder");
    ScratchDir d(false);
    EXPECT_FALSE(WriteCodebook(d.File("falta/teste.cod"), W));
    EXPECT_TRUE(Names(d).empty());
  }
}

// A full disk, made with a file size limit in a child process: the write
// fails part way and the previous codebook survives.
TEST(WriteCodebook, FullDiskLeavesThePreviousFile) {
  ScratchDir d(false);
  d.Write("teste.cod", "anterior");
  const std::vector<Neuron> W(2000, kExample);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit = {1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(WriteCodebook(d.File("teste.cod"), W) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(d.Read("teste.cod"), "anterior");
  EXPECT_EQ(Names(d), std::vector<std::string>{"teste.cod"});
}

}  // namespace

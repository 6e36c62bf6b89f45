// GeradorKohonen as a process: what it prints, its exit status, the screen
// it leaves, what it reads from standard input and what it does to
// teste.cod.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/process.h"
#include "support/scratch_dir.h"

namespace {

const std::string kPreto =
    std::string("\x01\x00", 2) + std::string(16, '\0') + std::string("\x00\x00\x80\x3F", 4);

ProcessResult Roda(const ScratchDir& d, const std::string& entrada, const std::string& figura,
                   const std::string& retangulo) {
  std::vector<std::string> argv = {std::string(CBGEN_BINARY_DIR) + "/gerador_probe", figura};
  std::string parte;
  for (char c : retangulo + " ") {
    if (c != ' ') {
      parte += c;
    } else if (!parte.empty()) {
      argv.push_back(parte);
      parte.clear();
    }
  }
  return RunHeadless(argv, d.path(), entrada);
}

TEST(GeradorKohonen, WritesTheCodebookAndReturns) {
  ScratchDir d(false);
  d.Write("teste.cod", "anterior");
  const ProcessResult r = Roda(d, "0.5\n0.1\n", "preto", "100 50 300 400");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(d.Read("teste.cod"), kPreto);
}

// The table fills up: the message with no line end, one character read
// from the stream the parameters came from, status 255, graphics still up,
// teste.cod untouched.
TEST(GeradorKohonen, OutOfNeurons) {
  ScratchDir d(false);
  d.Write("teste.cod", "anterior");
  const ProcessResult r = Roda(d, "0.05\n0\nresto", "mistura", "0 0 479 639");
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_EQ(r.out, "Acabou Neuronios");
  EXPECT_EQ(r.err, "graficos ligados\nresto");
  EXPECT_EQ(d.Read("teste.cod"), "anterior");

  ScratchDir vazia(false);
  const ProcessResult sem_entrada = Roda(vazia, "0.05 0", "mistura", "0 0 479 639");
  EXPECT_EQ(sem_entrada.exit_status, 255) << "input exhausted: the read returns at once";
  EXPECT_FALSE(vazia.Exists("teste.cod"));
}

// The codebook cannot be written: graphics closed, the message, status
// 255, and whatever was there before is still there.
TEST(GeradorKohonen, WriteFailures) {
  {
    SCOPED_TRACE("teste.cod is a folder");
    ScratchDir d(false);
    std::filesystem::create_directory(d.File("teste.cod"));
    const ProcessResult r = Roda(d, "0.5\n0.1\n", "preto", "0 0 10 10");
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_EQ(r.out, "Erro na gravacao do arquivo teste.cod ! \n");
    EXPECT_EQ(r.err, "graficos desligados\n\n");  // the dialogue's line end is left
    EXPECT_TRUE(std::filesystem::is_directory(d.File("teste.cod")));
  }
  {
    SCOPED_TRACE("read-only teste.cod");
    ScratchDir d(false);
    d.Write("teste.cod", "anterior");
    chmod(d.File("teste.cod").c_str(), 0444);
    const ProcessResult r = Roda(d, "0.5\n0.1\n", "preto", "0 0 10 10");
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_EQ(r.out, "Erro na gravacao do arquivo teste.cod ! \n");
    EXPECT_EQ(d.Read("teste.cod"), "anterior");
  }
}

}  // namespace

// GeradorKohonen as a process: what it prints, its exit status, the screen
// it leaves, what it reads from standard input and what it does to
// teste.cod.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/process.h"
#include "support/run_texts.h"
#include "support/scratch_dir.h"

namespace {

ProcessResult RunProbe(const ScratchDir& d, const std::string& input, const std::string& figure,
                       const std::string& rectangle) {
  std::vector<std::string> argv = {std::string(CBGEN_BINARY_DIR) + "/trainer_probe", figure};
  std::string part;
  for (char c : rectangle + " ") {
    if (c != ' ') {
      part += c;
    } else if (!part.empty()) {
      argv.push_back(part);
      part.clear();
    }
  }
  return RunHeadless(argv, d.path(), input);
}

// A training that ends well writes the codebook and returns; one whose
// table fills up writes the message with no line end, reads one character
// from the stream the parameters came from, and ends with status 255,
// graphics still up and teste.cod untouched.
TEST(GeradorKohonenExit, EndsAsTheTrainingDid) {
  const struct {
    const char* input;
    const char* picture;
    const char* rectangle;
    int status;
    const char* out;
    const char* err;
    std::string codebook;
  } cases[] = {
      // (graphics closed by the probe at its end; R0's line end still unread)
      {"0.5\n0.1\n", "black", "100 50 300 400", 0, "", "graphics down\n\n", kBlackCodebook},
      {"0.05\n0\nrest", "mixed", "0 0 479 639", 255, "Acabou Neuronios", "graphics up\nrest",
       "previous"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.picture);
    ScratchDir d(false);
    d.Write("teste.cod", "previous");
    const ProcessResult r = RunProbe(d, c.input, c.picture, c.rectangle);
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(d.Read("teste.cod"), c.codebook);
  }
}

TEST(GeradorKohonenExit, OutOfNeuronsWithNoInputLeft) {
  ScratchDir other(false);
  const ProcessResult no_input = RunProbe(other, "0.05 0", "mixed", "0 0 479 639");
  EXPECT_EQ(no_input.exit_status, 255) << "input exhausted: the read returns at once";
  EXPECT_FALSE(other.Exists("teste.cod"));
}

// The codebook cannot be written: graphics closed, the message, status
// 255, and whatever was there before is still there.
TEST(GeradorKohonenExit, WriteFailures) {
  const struct {
    const char* name;
    void (*prepare)(const ScratchDir& d);
    bool (*unchanged)(const ScratchDir& d);
  } cases[] = {
      {"teste.cod is a folder",
       [](const ScratchDir& d) { std::filesystem::create_directory(d.File("teste.cod")); },
       [](const ScratchDir& d) { return std::filesystem::is_directory(d.File("teste.cod")); }},
      {"read-only teste.cod",
       [](const ScratchDir& d) {
         d.Write("teste.cod", "previous");
         chmod(d.File("teste.cod").c_str(), 0444);
       },
       [](const ScratchDir& d) { return d.Read("teste.cod") == "previous"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d(false);
    c.prepare(d);
    const ProcessResult r = RunProbe(d, "0.5\n0.1\n", "black", "0 0 10 10");
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_EQ(r.out, "Erro na gravacao do arquivo teste.cod ! \n");
    EXPECT_EQ(r.err, "graphics down\n\n");  // the dialogue's line end is left
    EXPECT_TRUE(c.unchanged(d));
  }
}

}  // namespace

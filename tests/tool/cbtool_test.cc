// cbtool run as a process: the figures, encode and decode, a sweep whose
// codebooks are cbgen's to the byte, the k-means baseline, the help, and
// the errors (one line, status 1, no output file).
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "quality/grey_picture.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "tool/sweep.h"

namespace {

const std::string kRose = std::string(CBGEN_SOURCE_DIR) + "/samples/rose.gif";
const std::string kHugeChunk =
    std::string(CBGEN_SOURCE_DIR) + "/tests/tool/maps/huge_text_chunk.png";

std::string CbtoolPath() { return std::string(CBGEN_BINARY_DIR) + "/cbtool"; }

ProcessResult Cbtool(const ScratchDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), CbtoolPath());
  return RunHeadless(args, dir.path(), "");
}

// The folder's codebook of cbgen's run on the picture with these answers.
std::string CbgenCodebook(const ScratchDir& dir, const std::string& picture,
                          const std::string& alfa, const std::string& R0) {
  std::filesystem::remove(dir.File("teste.cod"));
  const ProcessResult r = RunHeadless({CbgenPath(), picture}, dir.path(), alfa + "\n" + R0 + "\n");
  EXPECT_EQ(r.exit_status, 0) << r.out;
  return dir.Read("teste.cod");
}

TEST(CbtoolTest, EvalPrintsTheFiguresAndEncodeDecodeGiveItsReconstruction) {
  ScratchDir dir;
  CbgenCodebook(dir, kRose, "0.05", "0.1");
  const ProcessResult json = Cbtool(dir, {"eval", kRose, "teste.cod", "--json", "-o", "eval.png"});
  ASSERT_EQ(json.exit_status, 0) << json.err;
  const nlohmann::json j = nlohmann::json::parse(json.out);
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"blocks", "bpp_entropy", "bpp_fixed", "mse", "neurons",
                                            "psnr", "psnr8", "used"}));
  EXPECT_EQ(j["blocks"], 105 * 69);  // rose.gif is 210 x 138
  EXPECT_EQ(j["neurons"], (std::filesystem::file_size(dir.File("teste.cod")) - 2) / 20);
  const ProcessResult text = Cbtool(dir, {"eval", kRose, "teste.cod"});
  EXPECT_NE(text.out.find("psnr "), std::string::npos) << text.out;

  ASSERT_EQ(Cbtool(dir, {"encode", kRose, "teste.cod", "-o", "map.png"}).exit_status, 0);
  ASSERT_EQ(Cbtool(dir, {"decode", "teste.cod", "map.png", "-o", "decoded.png"}).exit_status, 0);
  EXPECT_TRUE(dir.Read("decoded.png") == dir.Read("eval.png"));
  GreyPicture decoded;
  std::string error;
  ASSERT_TRUE(ReadPicture(dir.File("decoded.png"), &decoded, &error)) << error;
  EXPECT_EQ(decoded.width, 210);
  EXPECT_EQ(decoded.height, 138);
}

TEST(CbtoolTest, SweepKeepsCbgensOwnCodebooks) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.File("kept"));
  const ProcessResult r =
      Cbtool(dir, {"sweep", kRose, "--alfa", "0.05,0.5", "--r0", "0.1:0.3:3", "--keep", "kept",
                   "--csv", "s.csv", "--plot", "rd.svg", "--jobs", "3"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  for (const char* alfa : {"0.05", "0.5"}) {
    for (const char* R0 : {"0.1", "0.2", "0.3"}) {
      SCOPED_TRACE(std::string(alfa) + " " + R0);
      EXPECT_TRUE(dir.Read(std::string("kept/") + alfa + "_" + R0 + ".cod") ==
                  CbgenCodebook(dir, kRose, alfa, R0));
    }
  }
  EXPECT_NE(dir.Read("s.csv").find("alfa,R0,neurons"), std::string::npos);
  EXPECT_NE(dir.Read("rd.svg").find("<svg"), std::string::npos);
}

TEST(CbtoolTest, AFullTableIsARowOfTheSweep) {
  ScratchDir dir;
  const ProcessResult r = Cbtool(dir, {"sweep", std::string(CBGEN_SOURCE_DIR) + "/samples/logo.gif",
                                       "--alfa", "0.05", "--r0", "0.01,0.2", "--csv", "s.csv"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(dir.Read("s.csv").find("0.05,0.01,full"), std::string::npos) << dir.Read("s.csv");
}

TEST(CbtoolTest, TheBaselineIsTheSameEveryTime) {
  GreyPicture picture;
  std::string error;
  ASSERT_TRUE(ReadPicture(kRose, &picture, &error));
  const std::vector<Neuron> a = KMeansCodebook(picture, 40, 1234);
  ASSERT_EQ(a.size(), 40u);
  EXPECT_EQ(a, KMeansCodebook(picture, 40, 1234));
  EXPECT_TRUE(KMeansCodebook(picture, 105 * 69 + 1, 1234).empty()) << "more neurons than blocks";
}

TEST(CbtoolTest, HelpAndVersion) {
  ScratchDir dir;
  const ProcessResult help = Cbtool(dir, {"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_NE(help.out.find("bpp_entropy"), std::string::npos) << "the definitions";
  for (const char* sub : {"info", "sheet", "encode", "decode", "eval", "sweep"}) {
    EXPECT_EQ(Cbtool(dir, {sub, "--help"}).exit_status, 0) << sub;
  }
  EXPECT_EQ(Cbtool(dir, {"--version"}).out, "cbtool 1.0.0\n");
}

// Bad input: one line naming the thing and the reason, status 1, and the
// output file not there.
TEST(CbtoolTest, BadInputEndsWithOneLineAndNoOutput) {
  ScratchDir dir;
  const std::string good = CbgenCodebook(dir, kRose, "0.05", "0.1");
  dir.Write("good.cod", good);
  dir.Write("cut.cod", good.substr(0, good.size() - 1));
  ASSERT_EQ(Cbtool(dir, {"encode", kRose, "good.cod", "-o", "map.png"}).exit_status, 0);
  dir.Write("one.cod", std::string("\x01\x00", 2) + good.substr(2, 20));
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* output;
    const char* message;  // the line's start
  } cases[] = {
      {"missing codebook",
       {"eval", kRose, "none.cod", "-o", "out.png"},
       "out.png",
       "cbtool: none.cod: No such file or directory\n"},
      {"cut codebook", {"info", "cut.cod"}, nullptr, "cbtool: cut.cod: is "},
      {"missing picture", {"eval", "none.gif", "good.cod"}, nullptr, "cbtool: none.gif: "},
      {"damaged picture",
       {"eval", "cut.cod", "good.cod"},
       nullptr,
       "cbtool: cut.cod: neither a GIF nor a PNG picture\n"},
      {"indices past N",
       {"decode", "one.cod", "map.png", "-o", "out.png"},
       "out.png",
       "cbtool: map.png: index "},
      {"no index map", {"decode", "good.cod", kRose, "-o", "out.png"}, "out.png", "cbtool: "},
      {"a map claiming a 2 GB chunk in 81 bytes",
       {"decode", "good.cod", kHugeChunk, "-o", "out.png"},
       "out.png",
       "cbtool: " CBGEN_SOURCE_DIR "/tests/tool/maps/huge_text_chunk.png: damaged PNG file"},
      {"list that does not parse",
       {"sweep", kRose, "--alfa", "0.1,,2", "--r0", "0.1"},
       nullptr,
       "cbtool: --alfa: "},
      {"range that does not parse",
       {"sweep", kRose, "--alfa", "0.1", "--r0", "1:2:x"},
       nullptr,
       "cbtool: --r0: "},
      {"unwritable output",
       {"encode", kRose, "good.cod", "-o", "no/such/map.png"},
       nullptr,
       "cbtool: no/such/map.png: No such file or directory\n"},
      {"sheet of an unknown kind",
       {"sheet", "good.cod", "-o", "sheet.gif"},
       "sheet.gif",
       "cbtool: sheet.gif: name it .png, .svg or .pdf\n"},
      {"unknown subcommand", {"frobnicate"}, nullptr, "cbtool: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult r = Cbtool(dir, c.args);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    if (c.output != nullptr) {
      EXPECT_FALSE(dir.Exists(c.output));
    }
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      EXPECT_NE(e.path().filename().string()[0], '.') << "left behind: " << e.path();
    }
  }
}

}  // namespace

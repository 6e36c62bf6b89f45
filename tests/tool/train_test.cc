// cbtool train against the plain reference trainer fed the same windows:
// each picture's blocks as eval defines them, row by row, the pictures in
// order. Also the full table, @FILE lists, the search for a size, and the
// errors (one line, status 1, nothing written).
#include "study/train.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "codebook/codebook_file.h"
#include "codebook/trainer.h"
#include "codec/coded_figures.h"
#include "picture/grey_picture.h"
#include "picture/png_file.h"
#include "study/kmeans.h"
#include "study/sweep.h"
#include "support/kohonen_reference.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "support/status_assert.h"
#include "support/test_gif.h"
#include "vq/vq.h"

namespace {

// The cbtool that this build made, so the tests drive the real command line and see its exit
// status, both text outputs and the files it leaves.
std::string CbtoolPath() { return std::string(CBGEN_BINARY_DIR) + "/cbtool"; }

// Runs cbtool in the scratch folder, so file names in `args` and in the expected messages are
// relative to it. The program's path is put in front here; callers give the subcommand first.
ProcessResult Cbtool(const ScratchDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), CbtoolPath());
  return RunHeadless(args, dir.path(), "");
}

// The windows of the pictures, worked out from eval's own definition of a
// block (BlockLevels), not from the stream train reads.
std::vector<std::uint32_t> WindowsOf(const ScratchDir& dir, const std::vector<std::string>& names) {
  // The order of the keys matters as much as their values: the trainer takes windows one after
  // another, so another order of pictures, rows or columns can give another codebook.
  std::vector<std::uint32_t> keys;
  for (const std::string& name : names) {
    GreyPicture p;
    // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and so do not
    // compile in a function that returns a vector.
    EXPECT_TRUE(IsOk(ReadPicture(dir.File(name), &p))) << name;
    // An odd width or height is rounded up, the edge repeated to fill the last block: a 5 x 3
    // picture has 3 x 2 = 6 blocks, and a 1 x 1 picture has one.
    for (int by = 0; by < BlocksAcross(p.height); ++by) {
      for (int bx = 0; bx < BlocksAcross(p.width); ++bx) {
        const auto v = BlockLevels(p, bx, by);
        keys.push_back(WindowKey(v[0], v[1], v[2], v[3]));
      }
    }
  }
  return keys;
}

// The bytes that train should write for these windows, from the reference trainer and the
// library's own file writer. `table` is the most neurons the reference may make; the callers here
// leave it at 2400.
std::string ReferenceCodebook(const std::vector<std::uint32_t>& keys, float R0, float alfa,
                              int table = 2400) {
  long long taken = 0;
  const TrainingResult r = TrainWindowsReference(keys, R0, alfa, table, &taken);
  // A table that fills gives the word "full" in place of a codebook. Its 4 bytes cannot equal a
  // codebook file, which is 2 bytes and then 20 a neuron, so a comparison with it fails instead of
  // passing on a half-trained result.
  if (r.end != TrainingEnd::kComplete) return "full";
  const std::vector<std::uint8_t> bytes = CodebookBytes(r.W);
  return std::string(bytes.begin(), bytes.end());
}

// Fixture for the tests that make their pictures with ImageMagick. It holds no folder itself: each
// test makes its own ScratchDir and hands it to Make.
class TrainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test's body from running, so a machine without convert reports
    // these tests as skipped, not as failed.
    if (!HasTool("convert")) GTEST_SKIP() << "ImageMagick's convert is not installed";
  }
  // Makes the pictures in the folder with ImageMagick.
  static void Make(const ScratchDir& dir, const std::string& commands) {
    // The commands are joined with && by the callers, so the first one that fails gives the whole
    // line a status other than 0. ASSERT_EQ is why this helper returns void: on a failure it
    // leaves Make and marks the running test as failed.
    ASSERT_EQ(std::system(("cd " + dir.path() + " && " + commands + " 2>/dev/null").c_str()), 0)
        << commands;
  }
};

// One set mixes depths, palettes, interlacing, odd sizes and three file formats, so that each
// reader feeds the trainer. odd.png is 69 x 47, which makes 35 x 24 blocks with both the right and
// the bottom edge repeated.
TEST_F(TrainTest, SetsGiveTheReferenceCodebookToTheByte) {
  ScratchDir dir;
  Make(dir,
       "convert rose: -crop 69x47+3+5 +repage odd.png && "
       "convert rose: -depth 16 PNG48:rgb16.png && "
       "convert granite: -colorspace gray -depth 16 -define png:bit-depth=16 grey16.png && "
       "convert granite: -colorspace gray grey8.png && "
       "convert logo: -resize 120x90! PNG8:palette.png && "
       "convert rose: -interlace PNG PNG24:adam7.png && "
       "convert logo: -resize 64x49! photo.jpg && "
       "convert granite: -resize 61x33! -interlace GIF interlaced.gif && "
       "cp " CBGEN_SOURCE_DIR "/samples/rose.gif rose.gif");
  // A GIF whose image has its own colour map beside the global one.
  TestPicture img;
  img.width = 9;
  img.height = 7;
  img.global_map = {{0, 0, 0}, {40, 40, 40}, {80, 80, 80}, {120, 120, 120}};
  img.local_map = {{252, 252, 252}, {200, 0, 0}, {0, 200, 0}, {0, 0, 200}};
  // 63 pixels are 9 x 7, and i * 7 % 4 runs 0, 3, 2, 1 over and over, so all four entries of the
  // map are used. The two maps differ at every index, so a reader that took the global map would
  // get other levels and another codebook.
  for (int i = 0; i < 63; ++i) img.pixels.push_back(static_cast<std::uint8_t>((i * 7) % 4));
  dir.Write("local.gif", EncodeGif(img));
  const std::vector<std::string> set = {"odd.png",     "rgb16.png", "grey16.png", "grey8.png",
                                        "palette.png", "adam7.png", "photo.jpg",  "interlaced.gif",
                                        "rose.gif",    "local.gif"};
  // The same parameters twice: as floats for the reference trainer and as the text cbtool is
  // given. Each text has to parse to exactly that float, or the codebooks part. "0,5" also shows
  // that a decimal comma is read as a point.
  const struct {
    float R0, alfa;
    const char* r0_text;
    const char* alfa_text;
  } answers[] = {
      {0.1f, 0.05f, "0.1", "0.05"}, {0.03f, 0.5f, "0.03", "0,5"}, {0.3f, 1.0f, "0.3", "1"}};
  for (const auto& a : answers) {
    SCOPED_TRACE(std::string(a.r0_text) + " " + a.alfa_text);
    std::vector<std::string> args = {"train"};
    args.insert(args.end(), set.begin(), set.end());
    args.insert(args.end(), {"--alfa", a.alfa_text, "--r0", a.r0_text, "-o", "set.cod"});
    const ProcessResult r = Cbtool(dir, args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // EXPECT_TRUE on == rather than EXPECT_EQ, so that a mismatch does not print two binary files
    // into the test log.
    EXPECT_TRUE(dir.Read("set.cod") == ReferenceCodebook(WindowsOf(dir, set), a.R0, a.alfa));
    // The summary goes to standard error. Its count of neurons depends on the parameters and is
    // not fixed here; the count of pictures is the ten names in `set`.
    EXPECT_NE(r.err.find("neurons from "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" blocks of 10 pictures written to set.cod\n"), std::string::npos)
        << r.err;
  }
  // The pictures decoded ahead on 1, 2 or 16 threads (more than pictures
  // or cores): the same bytes.
  for (const char* jobs : {"1", "2", "16"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    std::vector<std::string> args = {"train"};
    args.insert(args.end(), set.begin(), set.end());
    args.insert(args.end(), {"--alfa", "0.05", "--r0", "0.1", "-o", "jobs.cod", "--jobs", jobs});
    const ProcessResult r = Cbtool(dir, args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // Compared with the reference and not just between the runs, so a fault that all three thread
    // counts share is seen too.
    EXPECT_TRUE(dir.Read("jobs.cod") == ReferenceCodebook(WindowsOf(dir, set), 0.1f, 0.05f));
  }
  // Each picture alone, so that a fault shows which reader made it.
  for (const std::string& name : set) {
    SCOPED_TRACE(name);
    const ProcessResult r =
        Cbtool(dir, {"train", name, "--alfa", "0.05", "--r0", "0.05", "-o", "one.cod"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // The reference gets the windows of this one picture, and r0 is 0.05 here for both sides.
    EXPECT_TRUE(dir.Read("one.cod") == ReferenceCodebook(WindowsOf(dir, {name}), 0.05f, 0.05f));
  }
}

TEST_F(TrainTest, ListsFullTablesAndTheSearchForASize) {
  ScratchDir dir;
  Make(dir, "mkdir set && convert rose: set/a.png && convert logo: -resize 30% set/b.png");
  // The list has a comment, an empty line, a name and a full path. "a.png" exists only in set/,
  // while cbtool runs in the folder above, so the name is found only if it is taken relative to
  // the list's own folder.
  dir.Write("set/list.txt", "# the set\n\na.png\n" + dir.File("set/b.png") + "\n");
  const std::vector<std::uint32_t> keys = WindowsOf(dir, {"set/a.png", "set/b.png"});
  // No -o here: the codebook goes to the default name, teste.cod, which the comparison below and
  // the CR LF case after it read.
  ProcessResult r = Cbtool(dir, {"train", "@set/list.txt", "--alfa", "0.05", "--r0", "0.1"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(dir.Read("teste.cod") == ReferenceCodebook(keys, 0.1f, 0.05f)) << "the default -o";
  std::string dos = "# the set\r\n\r\na.png\r\n";
  dos += dir.File("set/b.png");
  dos += "\r\n";
  // The same list with CR LF ends. A CR left on a line would become part of the file name, and one
  // on the empty line would make it a name of its own.
  dir.Write("set/dos.txt", dos);
  r = Cbtool(dir, {"train", "@set/dos.txt", "--alfa", "0.05", "--r0", "0.1", "-o", "dos.cod"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(dir.Read("dos.cod") == dir.Read("teste.cod")) << "a list with CR LF line ends";

  long long taken = 0;
  // A small r0 with a table of 50 makes the reference run out of neurons. It leaves in `taken` how
  // many blocks it got through, and that figure is expected in cbtool's message, so both must stop
  // at the same block.
  const TrainingResult full = TrainWindowsReference(keys, 0.001f, 0.05f, 50, &taken);
  ASSERT_EQ(full.end, TrainingEnd::kOutOfNeurons);
  r = Cbtool(dir, {"train", "@set/list.txt", "--alfa", "0.05", "--r0", "0.001", "--table", "50",
                   "-o", "full.cod"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "cbtool: table full: 50 neurons after " + std::to_string(taken) + " of " +
                       std::to_string(keys.size()) + " blocks (in set/a.png)\n");
  // A table that fills is an error and leaves no partial codebook behind.
  EXPECT_FALSE(dir.Exists("full.cod"));

  // With --neurons in place of --r0, train looks for an R0 itself and prints it on standard output
  // as "R0 " and the number.
  r = Cbtool(dir, {"train", "@set/list.txt", "--alfa", "0.05", "--neurons", "40", "-o", "n.cod"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  ASSERT_EQ(r.out.rfind("R0 ", 0), 0u) << r.out;
  // The 3 skips the text "R0 ". The number has to be printed with enough digits to come back as
  // the same float, as the reference is trained with the value read here and must give the same
  // bytes.
  const float R0 = std::strtof(r.out.c_str() + 3, nullptr);
  const std::string found = dir.Read("n.cod");
  EXPECT_TRUE(found == ReferenceCodebook(keys, R0, 0.05f)) << "the codebook of the R0 printed";
  // Sizes stand for neuron counts, 2 bytes and then 20 a neuron: at most 802 bytes is at most 40
  // neurons, and more than 602 is at least 31.
  EXPECT_LE(found.size(), 2u + 20 * 40);
  EXPECT_GT(found.size(), 2u + 20 * 30) << "close to the size asked for";
  EXPECT_EQ(
      Cbtool(dir, {"train", "@set/list.txt", "--alfa", "0.05", "--neurons", "40", "-o", "n2.cod"})
          .out,
      r.out)
      << "the search gives the same R0 every time";
}

// Bad input: one line, status 1, nothing written, and before any training.
TEST_F(TrainTest, ErrorsEndWithOneLineAndNothingWritten) {
  ScratchDir dir;
  Make(dir, "convert rose: a.png");
  // The first 300 bytes of a real PNG: it still begins as a PNG, so it is reported as a damaged
  // file and not as something that is no picture.
  dir.Write("cut.png", dir.Read("a.png").substr(0, 300));
  dir.Write("empty.txt", "# nothing\n\n");
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"missing picture", {"a.png", "none.png"}, "cbtool: none.png: No such file or directory\n"},
      {"damaged picture", {"a.png", "cut.png"}, "cbtool: cut.png: damaged PNG file ("},
      {"not a picture",
       {"empty.txt"},
       "cbtool: empty.txt: neither a GIF, PNG, JPEG, PGM, PPM nor PBM picture\n"},
      {"an empty set", {"@empty.txt"}, "cbtool: the set: holds no picture\n"},
      {"an unreadable list", {"@none.txt"}, "cbtool: none.txt: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"train"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--alfa", "0.05", "--r0", "0.1", "-o", "out.cod"});
    const ProcessResult r = Cbtool(dir, args);
    EXPECT_EQ(r.exit_status, 1);
    // Only the start is compared, since the reason in brackets after "damaged PNG file" is left
    // open. The count of line ends below then holds the whole message to one line.
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(dir.Exists("out.cod"));
  }
  // Options that are refused, with the whole line expected for each. Text that is no number and a
  // number out of range have different messages: "nan" is the first kind, 1.5 for --alfa the
  // second.
  const struct {
    std::vector<std::string> options;
    const char* message;
  } numbers[] = {
      {{"--alfa", "1.5", "--r0", "0.1"}, "cbtool: --alfa: 1.5 is not a finite number in [0, 1]\n"},
      {{"--alfa", "nan", "--r0", "0.1"}, "cbtool: --alfa: \"nan\" is no number\n"},
      // cbgen's dialogue reads 0 of these, then no number.
      {{"--alfa", "0x0.1p0", "--r0", "0.1"}, "cbtool: --alfa: \"0x0.1p0\" is no number\n"},
      {{"--alfa", "0.05", "--r0", "0,1,2"}, "cbtool: --r0: \"0,1,2\" is no number\n"},
      {{"--alfa", "0.05", "--r0", "2.5"}, "cbtool: --r0: 2.5 is not a finite number in [0, 2]\n"},
      {{"--alfa", "0.05", "--r0", "-1"}, "cbtool: --r0: -1 is not a finite number in [0, 2]\n"},
      {{"--alfa", "x", "--r0", "0.1"}, "cbtool: --alfa: \"x\" is no number\n"},
      {{"--alfa", "0.05"}, "cbtool: train: give either --r0 or --neurons\n"},
      {{"--alfa", "0.05", "--neurons", "50", "--table", "50"},
       "cbtool: --neurons: must be below the table's 50\n"},
      {{"--alfa", "0.05", "--neurons", "0"},
       "cbtool: --neurons: Value 0 not in range 1 to 65535 (see cbtool --help)\n"},
      {{"--alfa", "0.05", "--r0", "0.1", "-o", "no/such/out.cod"},
       "cbtool: no/such/out.cod: No such file or directory\n"},
  };
  for (const auto& c : numbers) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"train", "a.png"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // out.cod is added only where the case names no output of its own. The case with
    // no/such/out.cod tests the output name itself, and a second -o would spoil it.
    if (std::find(args.begin(), args.end(), "-o") == args.end()) {
      args.insert(args.end(), {"-o", "out.cod"});
    }
    const ProcessResult r = Cbtool(dir, args);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_FALSE(dir.Exists("out.cod"));
  }
}

}  // namespace

namespace {

// The vector of a block of four levels, 0 to 63, row by row: upper left, upper right, lower left,
// lower right. The casts are needed because braces do not allow an int to narrow to unsigned.
Neuron VectorOfLevels(int a, int b, int c, int d) {
  Neuron w;
  BlockVector({static_cast<unsigned>(a), static_cast<unsigned>(b), static_cast<unsigned>(c),
               static_cast<unsigned>(d)},
              w.data());
  return w;
}

// Writes a codebook made by hand as a file cbtool can read, so a test can choose each neuron and
// its index without training.
void WriteCodebookFile(const ScratchDir& dir, const std::string& name,
                       const std::vector<Neuron>& W) {
  const std::vector<std::uint8_t> bytes = CodebookBytes(W);
  dir.Write(name, std::string(bytes.begin(), bytes.end()));
}

// Counts of one read in the singular: in train's last line, and where a
// stream was coded with a codebook of one neuron.
TEST(TrainMessagesTest, OneOfAThingIsSingular) {
  ScratchDir dir;
  ASSERT_TRUE(IsOk(WritePngGrey8(dir.File("one.png"), 1, 1, {40})));
  // At 3 x 1 this makes two blocks: levels 10 20 with the row repeated below, and 50 four times.
  // With the single block of one.png, 10 four times, that is three different blocks, and r0 of
  // 0.01 gives each its own neuron.
  ASSERT_TRUE(IsOk(WritePngGrey8(dir.File("two.png"), 3, 1, {40, 80, 200})));
  const struct {
    std::vector<std::string> pictures;
    const char* line;
  } cases[] = {
      {{"one.png"}, "1 neuron from 1 block of 1 picture written to out.cod\n"},
      {{"one.png", "two.png"}, "3 neurons from 3 blocks of 2 pictures written to out.cod\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> args = {"train"};
    args.insert(args.end(), c.pictures.begin(), c.pictures.end());
    args.insert(args.end(), {"--alfa", "0.05", "--r0", "0.01", "-o", "out.cod"});
    const ProcessResult r = Cbtool(dir, args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, c.line);
  }
  // out.cod still holds the 3 neurons of the loop's last case. The stream below is coded with the
  // 1 neuron of one.cod, and decoding it with out.cod brings out the message with both counts, so
  // the order of the cases above matters.
  ASSERT_EQ(Cbtool(dir, {"train", "one.png", "--alfa", "0.05", "--r0", "0.01", "-o", "one.cod"})
                .exit_status,
            0);
  ASSERT_EQ(Cbtool(dir, {"compress", "one.png", "one.cod", "-o", "one.cbix"}).exit_status, 0);
  const ProcessResult r = Cbtool(dir, {"decompress", "one.cbix", "out.cod", "-o", "out.png"});
  EXPECT_EQ(r.err, "cbtool: one.cbix: coded with a codebook of 1 neuron, not this one of 3\n");
}

// Two small grey pictures, levels worked out by hand (an 8-bit grey g is
// level g / 4): a.png is 3 x 2, 0 1 63 / 0 2 63; b.png is 1 x 1, level 10.
// With the black and the white neuron: a's left block (0 1 / 0 2) goes to
// black (squared errors 1 + 4), its right one (63, the edge repeated) to
// white (exact); b's block goes to black (error 10, squared 100). Over the
// seven pixels: mse 105 / 7 = 15. On the 8-bit grey (4 x level, the
// reconstruction black 0 and white 255): 16 + 64 + 9 + 9 + 1600 = 1698.
TEST(EvalSetTest, FiguresOverAllPicturesTogether) {
  ScratchDir dir;
  ASSERT_TRUE(IsOk(WritePngGrey8(dir.File("a.png"), 3, 2, {0, 4, 252, 0, 8, 252})));
  ASSERT_TRUE(IsOk(WritePngGrey8(dir.File("b.png"), 1, 1, {40})));
  // Black is neuron 0 and white neuron 1. With two flat neurons, each block's choice and error can
  // be worked out by hand.
  WriteCodebookFile(dir, "bw.cod", {VectorOfLevels(0, 0, 0, 0), VectorOfLevels(63, 63, 63, 63)});
  const ProcessResult r = Cbtool(dir, {"eval", "a.png", "b.png", "bw.cod", "--json",
                                       "--per-picture", "--csv", "e.csv", "--no-restore"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["blocks"], 3);
  EXPECT_EQ(j["used"], 2);
  EXPECT_DOUBLE_EQ(j["mse"].get<double>(), 15.0);
  // The peak here is level 63, and 63 squared is 3969. psnr8 below uses the 8-bit peak, 255
  // squared, which is 65025.
  EXPECT_DOUBLE_EQ(j["psnr"].get<double>(), 10 * std::log10(3969 / 15.0));
  EXPECT_DOUBLE_EQ(j["psnr8"].get<double>(), 10 * std::log10(65025 / (1698 / 7.0)));
  // Two of the three blocks go to black and one to white, about 0.918 bits a block. A block covers
  // four pixels, which gives about 0.23 bits a pixel. The fixed rate is 1 bit for two neurons,
  // over four pixels 0.25.
  const double entropy = -(2 / 3.0 * std::log2(2 / 3.0) + 1 / 3.0 * std::log2(1 / 3.0));
  EXPECT_DOUBLE_EQ(j["bpp_entropy"].get<double>(), entropy / 4);
  EXPECT_DOUBLE_EQ(j["bpp_fixed"].get<double>(), 0.25);
  ASSERT_EQ(j["pictures"].size(), 2u);
  EXPECT_EQ(j["pictures"][0]["picture"], "a.png");
  // The left block's squared errors, 1 + 4, over the picture's own six pixels; repeated edge
  // pixels would not count. The mean of 15 over the set is likewise weighted by pixels, not the
  // average of the two pictures' figures.
  EXPECT_DOUBLE_EQ(j["pictures"][0]["mse"].get<double>(), 5 / 6.0);
  EXPECT_EQ(j["pictures"][1]["blocks"], 1);
  EXPECT_DOUBLE_EQ(j["pictures"][1]["mse"].get<double>(), 100.0);
  std::vector<std::string> keys;
  // nlohmann::json keeps an object's keys sorted, so the list below is in alphabetical order,
  // whatever order cbtool writes them in. A figure added to or dropped from the report fails here.
  for (const auto& [key, value] : j["pictures"][1].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"blocks", "bpp_coded", "bpp_entropy", "bpp_fixed",
                                            "ms_ssim", "mse", "neurons", "picture", "psnr", "psnr8",
                                            "ssim", "used"}));
  // Pictures below SSIM's window have none: null, an empty cell.
  EXPECT_TRUE(j["pictures"][1]["ssim"].is_null());
  const std::string csv = dir.Read("e.csv");
  EXPECT_EQ(csv.substr(0, csv.find('\n')),
            "scope,picture,neurons,blocks,used,mse,psnr,psnr8,bpp_fixed,bpp_entropy,bpp_coded,"
            "ssim,ms_ssim");
  // The cells after the name are neurons, blocks and used: 2 in the codebook, 1 block, 1 neuron
  // used. The row for the whole set has scope "all" and an empty picture cell, hence the two
  // commas in the next check.
  EXPECT_NE(csv.find("\npicture,b.png,2,1,1,100.0000,"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\nall,,2,3,2,15.0000,"), std::string::npos) << csv;
}

// The smallest and the largest codebooks a file holds go through every
// subcommand that reads one: 1 and 65,535 neurons.
TEST(CodebookSizesTest, OneAndTheMostNeurons) {
  ScratchDir dir;
  // 5 x 3 levels: blocks (0 4 / 8 12), (16 20 / 24 28), (32 32 / 36 36) and
  // the bottom row's, each edge repeated.
  ASSERT_TRUE(
      IsOk(WritePngGrey8(dir.File("a.png"), 5, 3,
                         {0, 16, 64, 80, 128, 32, 48, 96, 112, 144, 160, 176, 200, 220, 240})));
  for (const int n : {1, 65535}) {
    SCOPED_TRACE(n);
    std::vector<Neuron> W;
    // Makes n - 1 neurons, so none at all for n = 1. They repeat every 64, which does no harm:
    // their last level is 63 and none equals the block that matters.
    for (int k = 0; k + 1 < n; ++k) W.push_back(VectorOfLevels(k % 64, 63 - k % 64, 0, 63));
    // Equal to the picture's first block, whose greys 0 16 / 32 48 are levels 0 4 / 8 12. For
    // 65,535 neurons that block goes to index 65534, so the highest index has to pass through the
    // map and back.
    W.push_back(VectorOfLevels(0, 4, 8, 12));  // the last one
    WriteCodebookFile(dir, "w.cod", W);
    ASSERT_EQ(Cbtool(dir, {"encode", "a.png", "w.cod", "-o", "map.png"}).exit_status, 0);
    ASSERT_EQ(Cbtool(dir, {"decode", "w.cod", "map.png", "-o", "d.png"}).exit_status, 0);
    const ProcessResult e = Cbtool(
        dir, {"eval", "a.png", "w.cod", "--json", "--no-deblock", "--no-restore", "-o", "e.png"});
    ASSERT_EQ(e.exit_status, 0) << e.err;
    const nlohmann::json j = nlohmann::json::parse(e.out);
    EXPECT_EQ(j["neurons"], n);
    EXPECT_EQ(j["blocks"], 6);
    // decode rebuilds the picture from the indices alone, so eval is run without deblocking and
    // restoring to be comparable. Equal files show that the map kept every index.
    EXPECT_TRUE(dir.Read("d.png") == dir.Read("e.png"));
    const ProcessResult r = Cbtool(dir, {"refine", "w.cod", "a.png", "-o", "r.cod"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // Without --prune, refine keeps the neurons no block went to, so the count stays n: 22 bytes
    // for one neuron and 1,310,702 for 65,535.
    EXPECT_EQ(dir.Read("r.cod").size(), 2u + 20u * static_cast<unsigned>(n));
    const ProcessResult after =
        Cbtool(dir, {"eval", "a.png", "r.cod", "--json", "--no-deblock", "--no-restore"});
    ASSERT_EQ(after.exit_status, 0) << after.err;
    EXPECT_GE(nlohmann::json::parse(after.out)["psnr"].get<double>(), j["psnr"].get<double>());
  }
}

// Takes over TrainTest's skip without ImageMagick and its Make, under a test suite name of its
// own.
class RefineTest : public TrainTest {};

TEST_F(RefineTest, NeverWorseTheSameOnAnyThreadsAndPruningOnlyDrops) {
  ScratchDir dir;
  Make(dir, "convert rose: a.png && convert logo: -resize 25% b.jpg");
  ASSERT_EQ(Cbtool(dir, {"train", "a.png", "b.jpg", "--alfa", "0.05", "--r0", "0.1", "-o", "t.cod"})
                .exit_status,
            0);
  const std::string trained = dir.Read("t.cod");
  // A neuron no block can go to (NaN weights never win), at the end.
  std::vector<Neuron> W;
  // Takes the codebook file apart: 2 bytes first, then 20 for each neuron, which are its five
  // floats. memcpy copies them bit for bit, so writing W again keeps the trained weights exactly.
  for (std::size_t k = 2; k + 20 <= trained.size(); k += 20) {
    Neuron w;
    std::memcpy(w.data(), trained.data() + k, 20);
    W.push_back(w);
  }
  // A comparison with NaN is false, so this neuron cannot be the nearest. It stands last so that
  // pruning it just shortens the file, which the comparison of the two files further down relies
  // on.
  W.push_back({NAN, NAN, NAN, NAN, NAN});
  WriteCodebookFile(dir, "in.cod", W);

  std::vector<double> psnr;
  for (const char* jobs : {"1", "4"}) {
    const ProcessResult r = Cbtool(dir, {"refine", "in.cod", "a.png", "b.jpg", "-o",
                                         std::string("r") + jobs + ".cod", "--jobs", jobs});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find("iteration  1  psnr "), std::string::npos) << r.out;
  }
  // Sums of floating-point numbers depend on their order, so equal bytes for 1 and 4 threads mean
  // the result must not depend on how the blocks are shared out.
  EXPECT_TRUE(dir.Read("r1.cod") == dir.Read("r4.cod")) << "--jobs changes nothing";
  auto eval_psnr = [&](const std::string& codebook) {
    const ProcessResult r = Cbtool(dir, {"eval", "a.png", "b.jpg", codebook, "--json"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return nlohmann::json::parse(r.out)["psnr"].get<double>();
  };
  EXPECT_GT(eval_psnr("r1.cod"), eval_psnr("in.cod") + 0.5) << "refining helps here";

  // One iteration, with and without pruning: the same neurons but the one
  // no block went to.
  ASSERT_EQ(
      Cbtool(dir, {"refine", "in.cod", "a.png", "b.jpg", "-o", "one.cod", "--iterations", "1"})
          .exit_status,
      0);
  ASSERT_EQ(Cbtool(dir, {"refine", "in.cod", "a.png", "b.jpg", "-o", "pruned.cod", "--iterations",
                         "1", "--prune"})
                .exit_status,
            0);
  const std::string one = dir.Read("one.cod"), pruned = dir.Read("pruned.cod");
  ASSERT_EQ(one.size(), 2 + 20 * W.size());
  // Exactly one neuron fewer, 20 bytes. If one iteration left another neuron without blocks, this
  // would fail before the contents are compared.
  ASSERT_EQ(pruned.size(), one.size() - 20);
  // The first 2 bytes are left out, as the files hold different numbers of neurons. The rest of
  // the pruned file has to equal the unpruned one up to its last neuron.
  EXPECT_EQ(pruned.substr(2), one.substr(2, pruned.size() - 2));

  // A codebook it cannot better comes back as it was.
  ASSERT_EQ(
      Cbtool(dir, {"refine", "in.cod", "a.png", "-o", "zero.cod", "--iterations", "0"}).exit_status,
      0);
  // Compared as bytes, which also covers the NaN neuron: as numbers its weights would not even
  // equal themselves.
  EXPECT_TRUE(dir.Read("zero.cod") == dir.Read("in.cod"));
}

// The costs refine --lambda prints, one an iteration.
std::vector<double> CostsOf(const std::string& out) {
  std::vector<double> costs;
  // "  cost " is 7 characters, and the number is read right after it; strtod stops at the first
  // character that is no part of it. Output without the word gives an empty list, which the caller
  // refuses before it uses the first entry.
  for (std::size_t at = out.find("  cost "); at != std::string::npos;
       at = out.find("  cost ", at + 1))
    costs.push_back(std::strtod(out.c_str() + at + 7, nullptr));
  return costs;
}

TEST_F(RefineTest, WithLambdaTheSameOnAnyThreadsNeverWorseAndEvalReadsIt) {
  ScratchDir dir;
  Make(dir, "convert rose: a.png && convert logo: -resize 25% b.jpg");
  ASSERT_EQ(Cbtool(dir, {"train", "a.png", "b.jpg", "--alfa", "0.05", "--r0", "0.1", "-o", "t.cod"})
                .exit_status,
            0);
  const std::size_t trained = (dir.Read("t.cod").size() - 2) / 20;
  for (const char* jobs : {"1", "3"}) {
    const ProcessResult r = Cbtool(dir, {"refine", "t.cod", "a.png", "b.jpg", "--lambda", "8", "-o",
                                         std::string("r") + jobs + ".cod", "--jobs", jobs});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("iteration  0  psnr ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(" dB  distortion "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" bits  cost "), std::string::npos) << r.out;
    const std::vector<double> costs = CostsOf(r.out);
    ASSERT_GE(costs.size(), 2u) << r.out;
    // The first cost belongs to iteration 0, so at least one later iteration has to be cheaper.
    // The smallest is taken because a single iteration may still cost more than the one before.
    EXPECT_LT(*std::min_element(costs.begin(), costs.end()), costs[0]) << r.out;
  }
  const std::string refined = dir.Read("r1.cod");
  EXPECT_TRUE(refined == dir.Read("r3.cod")) << "--jobs changes nothing";
  const ProcessResult e = Cbtool(dir, {"eval", "a.png", "b.jpg", "r1.cod", "--json"});
  ASSERT_EQ(e.exit_status, 0) << e.err;
  const nlohmann::json j = nlohmann::json::parse(e.out);
  EXPECT_EQ(j["neurons"].get<std::size_t>(), (refined.size() - 2) / 20);
  // Refining with a lambda may drop neurons but may not add any, so the count is held against the
  // trained codebook's and not expected to be equal.
  EXPECT_LE(j["neurons"].get<std::size_t>(), trained);
  EXPECT_GT(j["psnr"].get<double>(), 20);

  // Without --lambda, the lines of plain refine.
  const ProcessResult plain = Cbtool(dir, {"refine", "t.cod", "a.png", "-o", "p.cod"});
  ASSERT_EQ(plain.exit_status, 0) << plain.err;
  EXPECT_EQ(plain.out.find("cost"), std::string::npos) << plain.out;
}

// A --lambda that is no finite number >= 0: one line, status 1, before any
// work, and the file already there kept as it was.
TEST_F(RefineTest, BadLambdaEndsWithOneLine) {
  ScratchDir dir;
  Make(dir, "convert rose: a.png");
  std::vector<Neuron> W = {VectorOfLevels(10, 20, 30, 40)};
  WriteCodebookFile(dir, "w.cod", W);
  // Text that is no codebook: any write to the output, even one that truncates it, would show in
  // the last check of the loop.
  dir.Write("out.cod", "kept");
  // "1e999" is written as a number but is too large for a double, so it is not finite. "1,5" is
  // refused here, though --alfa takes a decimal comma, and so are hexadecimal and a number with
  // text after it.
  for (const char* lambda : {"-1", "-0.5", "nan", "inf", "1e999", "0x1", "2 bits", "1,5", ""}) {
    SCOPED_TRACE(lambda);
    const ProcessResult r =
        Cbtool(dir, {"refine", "w.cod", "a.png", "--lambda", lambda, "-o", "out.cod"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, std::string("cbtool: --lambda: \"") + lambda +
                         "\" is no lambda (a finite number, 0 or more)\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.Read("out.cod"), "kept");
  }
}

}  // namespace

namespace {

// The set form of the sweep: every kept codebook is train's, byte for
// byte; the baseline's are kept too, and the refined and baseline figures
// are columns of the table.
TEST_F(TrainTest, TheSetSweepKeepsTrainsCodebooks) {
  ScratchDir dir;
  Make(dir,
       "mkdir kept && convert rose: a.png && convert logo: -resize 30% b.jpg && "
       "convert granite: c.png");
  // --alfa is a list, with a space after its comma, and --r0 a range of three values from 0.05 to
  // 0.15, so the table has 2 x 3 = 6 trainings. c.png is given for testing alone and is left out
  // of the train runs below.
  const ProcessResult r = Cbtool(
      dir, {"sweep",     "--set", "a.png",       "b.jpg",  "--test", "c.png",      "--alfa",
            "0.05, 0.5", "--r0",  "0.05:0.15:3", "--keep", "kept",   "--baseline", "--refine",
            "3",         "--csv", "s.csv",       "--plot", "rd.svg", "--rate",     "fixed"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  for (const char* alfa : {"0.05", "0.5"}) {
    for (const char* R0 : {"0.05", "0.1", "0.15"}) {
      SCOPED_TRACE(std::string(alfa) + " " + R0);
      ASSERT_EQ(Cbtool(dir, {"train", "a.png", "b.jpg", "--alfa", alfa, "--r0", R0, "-o", "t.cod"})
                    .exit_status,
                0);
      // Kept files are named alfa_R0.cod, such as kept/0.05_0.1.cod. The 0.1 comes from dividing
      // the range, yet it has to give the same codebook as 0.1 typed on train's command line.
      const std::string kept = dir.Read(std::string("kept/") + alfa + "_" + R0 + ".cod");
      EXPECT_TRUE(kept == dir.Read("t.cod"));
      const std::size_t n = (kept.size() - 2) / 20;
      // The baseline is made with as many neurons as the trained codebook, so that the two compare
      // at equal size. Its name carries that count, and equal file sizes confirm it.
      EXPECT_EQ(dir.Read("kept/kmeans_" + std::to_string(n) + ".cod").size(), kept.size());
    }
  }
  const std::string csv = dir.Read("s.csv");
  EXPECT_EQ(
      csv.substr(0, csv.find('\n')),
      "alfa,R0,status,neurons,used,mse,psnr,psnr8,bpp_fixed,bpp_entropy,bpp_coded,ssim,ms_ssim,"
      "kmeans_psnr,kmeans_psnr8,kmeans_ssim,kmeans_ms_ssim,kmeans_bpp_fixed,kmeans_bpp_entropy,"
      "kmeans_bpp_coded,refined_psnr,refined_psnr8,refined_ssim,refined_ms_ssim,"
      "refined_bpp_fixed,refined_bpp_entropy,refined_bpp_coded");
  EXPECT_NE(dir.Read("rd.svg").find("<svg"), std::string::npos);
  // --refine's codebooks are kept too.
  EXPECT_TRUE(dir.Exists("kept/0.5_0.1_refined.cod"));
}

// k-means++ seeding and the best of three runs: the same codebook every
// time, of the size asked for.
TEST_F(TrainTest, TheBaselineIsAStrongKMeans) {
  GreyPicture picture;
  ASSERT_TRUE(IsOk(ReadPicture(CBGEN_SOURCE_DIR "/samples/logo.gif", &picture)));
  // The k-means works from a tally of the picture's blocks, not from the picture, so one tally
  // serves both sizes and every run.
  const BlockTally tally = TallyOf(picture);
  for (int n : {16, 64}) {
    SCOPED_TRACE(n);
    const std::vector<Neuron> a = KMeansCodebook(tally, n, 7, 0);
    ASSERT_EQ(a.size(), static_cast<std::size_t>(n));
    // A second call with the same arguments has to give equal floats, not close ones, so the
    // random choice of starting points must follow from the arguments alone.
    EXPECT_EQ(a, KMeansCodebook(tally, n, 7, 0));
    // A floor of 20 dB for 16 neurons as for 64: it catches a codebook that is repeatable and of
    // the right size but does not fit the picture.
    EXPECT_GT(EvaluateCoded({picture}, a, 1).psnr, 20.0);
  }
}

}  // namespace

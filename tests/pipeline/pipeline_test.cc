// cbgen run as a process on real pictures: failures and their messages,
// the golden codebooks, and each layout against an in-process training on
// a screen built from the whole decoded picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cbgen/screen_marks.h"
#include "codebook/codebook_file.h"
#include "codebook/kohonen.h"
#include "platform/dac.h"
#include "platform/graphics.h"
#include "support/headless_screen.h"
#include "support/process.h"
#include "support/run_texts.h"
#include "support/scratch_dir.h"
#include "support/test_gif.h"

namespace {

ProcessResult RunCbgen(const std::string& name, const std::string& input, const ScratchDir& dir) {
  return RunHeadless({CbgenPath(), name}, dir.path(), input);
}

// Runs a shell command in `dir`; true when it succeeded.
bool Shell(const ScratchDir& dir, const std::string& cmd) {
  // The parentheses make the cd and the whole of `cmd` one group, so the redirection silences each
  // command of a chain such as `convert ... && gifsicle ...`, not just the last. The folder stands
  // in single quotes, so its path must not hold one itself.
  return std::system(("cd '" + dir.path() + "' && " + cmd + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(PipelineTest, FailuresEndTheRunWithTheirMessage) {
  const std::string gif = SmallGif();
  // A GIF opens with a 6-byte signature and a 7-byte screen descriptor, 13 bytes in all; the map
  // of 4 colours, 3 bytes each, then ends at 25. The cuts below lie on both sides of that point:
  // 13 + 5 bytes leave the map incomplete and give the same message as a missing file, while a
  // whole map followed by a wrong byte gives the image error.
  const size_t map_end = 13 + 3 * 4;
  const struct {
    const char* name;
    const char* file;   // written into the folder, as typed on the command line
    std::string bytes;  // null file: nothing written
    std::string message;
  } cases[] = {
      {"missing file", nullptr, "", "Nao encontro o arquivo -> none.gif ! \n"},
      {"text file", "notes.txt", "just some text\n", "Nao encontro o arquivo -> notes.txt ! \n"},
      {"cut colour map", "cut.gif", gif.substr(0, 13 + 5),
       "Nao encontro o arquivo -> cut.gif ! \n"},
      {"trailer after the map", "empty.gif", gif.substr(0, map_end) + ";",
       std::string("Erro no arquivo de imagem ! \n")},
      {"no record after the map", "junk.gif", gif.substr(0, map_end) + "Q" + gif.substr(map_end),
       std::string("Erro no arquivo de imagem ! \n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    if (c.file != nullptr) dir.Write(c.file, c.bytes);
    ProcessResult r = RunCbgen(c.file ? c.file : "none.gif", "0.05\n0.1\n", dir);
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_EQ(r.out, kPrompts + c.message);
    EXPECT_EQ(r.err, "");
    // Each case has a folder of its own, so a teste.cod found here could only come from the failed
    // run.
    EXPECT_FALSE(dir.Exists("teste.cod"));
  }
}

TEST(PipelineTest, FileNameIsReportedAsTyped) {
  ScratchDir dir;
  // The name holds a folder step, a space and capitals, so any tidying of the path or its case
  // would show in the message.
  ProcessResult r = RunCbgen("./sub/../Nada Aqui.GIF", "0.05\n0.1\n", dir);
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_EQ(r.out, kPrompts + "Nao encontro o arquivo -> ./sub/../Nada Aqui.GIF ! \n");
}

TEST(PipelineTest, CutImageDataIsStillTrainedOn) {
  ScratchDir dir;
  const std::string gif = SmallGif();
  // The cut takes the trailer and the end of the image data but must leave the colour map whole.
  // The picture has to be longer than 40 bytes: the subtraction is unsigned, and a wrapped length
  // would make substr return the whole file.
  dir.Write("cut.gif", gif.substr(0, gif.size() - 40));
  ProcessResult r = RunCbgen("cut.gif", "0.05\n0.1\n", dir);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, kPrompts);
  EXPECT_TRUE(dir.Exists("teste.cod"));
}

TEST(PipelineTest, GoldenCodebooks) {
  const char* pictures[] = {"rose2x", "granite_i", "logo800", "netscape_mono"};
  // The parameters stay text because they are both typed at the prompts and built into the golden
  // file's name, as in rose2x_0.05_0.1.cod.
  const struct {
    const char* alfa;
    const char* R0;
  } params[] = {{"0.05", "0.1"}, {"0.2", "0.04"}};
  const std::string golden = std::string(CBGEN_SOURCE_DIR) + "/tests/golden/";
  for (const char* pic : pictures) {
    for (const auto& p : params) {
      const std::string expected_name = std::string(pic) + "_" + p.alfa + "_" + p.R0 + ".cod";
      SCOPED_TRACE(expected_name);
      ScratchDir dir;
      dir.Write(std::string(pic) + ".gif", ReadFileBytes(golden + pic + ".gif"));
      ProcessResult r =
          RunCbgen(std::string(pic) + ".gif", std::string(p.alfa) + "\n" + p.R0 + "\n", dir);
      EXPECT_EQ(r.exit_status, 0);
      const std::string expected = ReadFileBytes(golden + expected_name);
      // An empty expectation would match an empty teste.cod, so the case stops here first.
      ASSERT_FALSE(expected.empty());
      // Comparing inside EXPECT_TRUE keeps the binary codebooks out of a failure's output; the two
      // sizes are printed instead.
      EXPECT_TRUE(dir.Read("teste.cod") == expected)
          << "teste.cod differs (" << dir.Read("teste.cod").size() << " bytes, expected "
          << expected.size() << ")";
    }
  }
}

// The prompts are Portuguese, and so may be the answers: "0,05" is 0.05.
// An answer that holds more than one number that way is asked again.
TEST(PipelineTest, DecimalCommaReadsAsThePoint) {
  const std::string golden = std::string(CBGEN_SOURCE_DIR) + "/tests/golden/";
  const std::string expected = ReadFileBytes(golden + "rose2x_0.05_0.1.cod");
  ASSERT_FALSE(expected.empty());
  const struct {
    const char* input;
    // A refused answer shows as one more prompt: "0,05,1" repeats Alfa before the usual pair, and
    // "0,1," repeats Raio after it. All three inputs end up as 0.05 and 0.1, so one golden
    // codebook serves them all.
    std::string out;
  } cases[] = {
      {"0,05\n0,1\n", kPrompts},
      {"0,05,1\n0,05 0.1\n", " => Alfa..." + kPrompts},
      {"0.05\n0,1,\n0,1\n", kPrompts + "\n =>Raio..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    ScratchDir dir;
    dir.Write("rose2x.gif", ReadFileBytes(golden + "rose2x.gif"));
    const ProcessResult r = RunCbgen("rose2x.gif", c.input, dir);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(dir.Read("teste.cod") == expected) << "not the codebook of 0.05 and 0.1";
  }
}

TEST(PipelineTest, EachLayoutTrainsOnWhatItPainted) {
  if (!HasTool("convert") || !HasTool("gifsicle")) {
    GTEST_SKIP() << "ImageMagick's convert or gifsicle is not installed";
  }
  const struct {
    const char* name;
    const char* make;  // writes p.gif
    // Whether the reference painting must come out in grey levels; here only the picture that is
    // neither scaled nor interlaced does.
    bool grey;
  } cases[] = {
      {"fits", "convert rose: -resize 150% p.gif", true},
      {"scaled", "convert granite: -resize 700x500! -colors 64 p.gif", false},
      {"interlaced", "convert logo: -resize 40% q.gif && gifsicle --interlace q.gif -o p.gif",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ASSERT_TRUE(Shell(dir, c.make));
    ProcessResult r = RunCbgen("p.gif", "0.05\n0.1\n", dir);
    ASSERT_EQ(r.exit_status, 0);

    TestPicture img;
    ASSERT_TRUE(ReadWholeGif(dir.File("p.gif"), &img));
    ASSERT_TRUE(StartHeadlessScreen());
    // The 256 entries of three bytes are copied out, since DacSetBlock below loads the painted
    // picture's palette over them. The screen must be started before this.
    const std::vector<std::uint8_t> dac(DacTable(), DacTable() + 768);
    const ExpectedScreen t = PaintReference(img, getmaxx(), getmaxy(), dac);
    EXPECT_EQ(t.grey, c.grey);
    // Training reads the screen through GraphPixelView, so both the reference pixels and their
    // palette must be in place before it starts.
    std::memcpy(GraphFramebuffer(), t.pixels.data(), t.pixels.size());
    DacSetBlock(0, 256, t.dac.data());
    ScreenMarks marks;
    // The radius comes before alfa here, the reverse of the order in which the dialogue asks for
    // them.
    const TrainingResult res = TrainKohonen(GraphPixelView(), t.rect, 0.1f, 0.05f, &marks);
    // The screen is stopped before the assertions below, because a failed ASSERT returns from the
    // test at once and would leave it running.
    StopHeadlessScreen();
    ASSERT_EQ(res.end, TrainingEnd::kComplete);
    ASSERT_FALSE(res.W.empty());
    const std::vector<std::uint8_t> bytes = CodebookBytes(res.W);
    EXPECT_TRUE(dir.Read("teste.cod") == std::string(bytes.begin(), bytes.end()))
        << res.W.size() << " neurons in-process";
  }
}

}  // namespace

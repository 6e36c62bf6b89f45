// cbtool with "-" for standard input and output, pipes and /dev/stdout:
// the same bytes and figures as with files, the text then on standard
// error, and "-" named twice refused in one line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "picture/grey_picture.h"
#include "picture/jpeg_file.h"
#include "picture/png_file.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "support/status_assert.h"

namespace {

const std::string kRose = std::string(CBGEN_SOURCE_DIR) + "/samples/rose.gif";
const std::string kCbtool = std::string(CBGEN_BINARY_DIR) + "/cbtool";

ProcessResult Cbtool(const ScratchDir& dir, std::vector<std::string> args,
                     const std::string& input = "") {
  args.insert(args.begin(), kCbtool);
  return RunHeadless(args, dir.path(), input);
}

ProcessResult Shell(const ScratchDir& dir, const std::string& command) {
  return RunHeadless({"/bin/sh", "-c", command}, dir.path(), "");
}

// A folder with rose.gif as p.gif, p.png and p.jpg (its 8-bit grey), a
// codebook cb.cod trained on it and its stream s.cbix.
class StreamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(kRose, dir_.File("p.gif"));
    GreyPicture rose;
    ASSERT_TRUE(IsOk(ReadPicture(kRose, &rose)));
    ASSERT_TRUE(IsOk(WritePngGrey8(dir_.File("p.png"), rose.width, rose.height, rose.grey8)));
    std::vector<std::uint8_t> jpeg, decoded;
    ASSERT_TRUE(IsOk(JpegGrey(rose.grey8, rose.width, rose.height, 75, false, &jpeg, &decoded)));
    dir_.Write("p.jpg", std::string(jpeg.begin(), jpeg.end()));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"train", "p.gif", "--alfa", "0.05", "--r0", "0.1", "-o",
                                   "cb.cod"},
          {"compress", "p.png", "cb.cod", "-o", "s.cbix"}}) {
      const ProcessResult r = Cbtool(dir_, args);
      ASSERT_EQ(r.exit_status, 0) << r.err;
    }
  }
  ScratchDir dir_;
};

TEST_F(StreamsTest, APipeOfCompressAndDecompressGivesDecompresssPicture) {
  ASSERT_EQ(Cbtool(dir_, {"decompress", "s.cbix", "cb.cod", "-o", "file.png"}).exit_status, 0);
  const std::string cbtool = kCbtool;
  const ProcessResult r = Shell(dir_, "cat p.png | " + cbtool + " compress - cb.cod -o - | " +
                                          cbtool + " decompress - cb.cod -o out.png");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(dir_.Read("out.png"), dir_.Read("file.png"));
  EXPECT_FALSE(dir_.Exists("-"));
}

// Each input read from a pipe, as "-" and as /dev/stdin, gives what the
// file gives: pictures of every kind (a set's pictures are read twice,
// their size first), a codebook, a stream, an index map.
TEST_F(StreamsTest, EveryInputReadFromAPipeGivesWhatTheFileGives) {
  ASSERT_EQ(Cbtool(dir_, {"encode", "p.png", "cb.cod", "-o", "map.png"}).exit_status, 0);
  struct Case {
    std::vector<std::string> args;  // "@" is where the input goes
    std::string file;               // that input's file
    std::string out;                // the file the command writes, "" for its text
  };
  const std::vector<Case> cases = {
      {{"eval", "@", "cb.cod"}, "p.png", ""},
      {{"eval", "@", "cb.cod"}, "p.jpg", ""},
      {{"eval", "@", "cb.cod"}, "p.gif", ""},
      {{"eval", "p.png", "@"}, "cb.cod", ""},
      {{"train", "@", "--alfa", "0.05", "--r0", "0.1", "-o", "o.cod"}, "p.jpg", "o.cod"},
      {{"compress", "@", "cb.cod", "-o", "o.cbix"}, "p.png", "o.cbix"},
      {{"decompress", "@", "cb.cod", "-o", "o.png"}, "s.cbix", "o.png"},
      {{"decode", "cb.cod", "@", "-o", "o.png"}, "map.png", "o.png"},
      {{"jpeg", "@", "--quality", "50"}, "p.jpg", ""},
      {{"refine", "cb.cod", "@", "-o", "o.cod"}, "p.png", "o.cod"},
  };
  for (const Case& c : cases) {
    auto with = [&](const std::string& name) {
      std::vector<std::string> args = c.args;
      std::replace(args.begin(), args.end(), std::string("@"), name);
      return args;
    };
    const ProcessResult f = Cbtool(dir_, with(c.file));
    ASSERT_EQ(f.exit_status, 0) << c.args[0] << " " << c.file << ": " << f.err;
    const std::string want = c.out.empty() ? f.out : dir_.Read(c.out);
    for (const std::string name : {"-", "/dev/stdin"}) {
      const ProcessResult r = Cbtool(dir_, with(name), dir_.Read(c.file));
      ASSERT_EQ(r.exit_status, 0) << c.args[0] << " " << c.file << " " << name << ": " << r.err;
      EXPECT_EQ(c.out.empty() ? r.out : dir_.Read(c.out), want)
          << c.args[0] << " " << c.file << " from " << name;
    }
  }
}

// "-o -" and the other outputs named "-" write standard output alone: the
// file's bytes, and the text the command prints on standard error.
TEST_F(StreamsTest, OutputsNamedDashGoToStandardOutputAlone) {
  struct Case {
    std::vector<std::string> args;  // "@" is the output
    bool text;                      // the command prints text too
  };
  const std::vector<Case> cases = {
      {{"compress", "p.png", "cb.cod", "-o", "@"}, false},
      {{"compress", "p.png", "cb.cod", "--lambda", "4", "-o", "@"}, false},
      {{"decompress", "s.cbix", "cb.cod", "-o", "@"}, false},
      {{"encode", "p.gif", "cb.cod", "-o", "@"}, false},
      {{"train", "p.gif", "--alfa", "0.05", "--r0", "0.1", "-o", "@"}, false},
      {{"refine", "cb.cod", "p.gif", "--iterations", "2", "-o", "@"}, true},
      {{"eval", "p.png", "cb.cod", "-o", "@"}, true},
      {{"eval", "p.png", "cb.cod", "--per-picture", "--csv", "@"}, true},
      {{"jpeg", "p.png", "--quality", "20,80", "--csv", "@"}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> to_file = c.args, to_stdout = c.args;
    for (std::string& a : to_file) {
      if (a == "@") a = "out";
    }
    for (std::string& a : to_stdout) {
      if (a == "@") a = "-";
    }
    const ProcessResult f = Cbtool(dir_, to_file);
    ASSERT_EQ(f.exit_status, 0) << c.args[0] << ": " << f.err;
    const ProcessResult s = Cbtool(dir_, to_stdout);
    ASSERT_EQ(s.exit_status, 0) << c.args[0] << ": " << s.err;
    EXPECT_EQ(s.out, dir_.Read("out")) << c.args[0];
    if (c.text) {
      EXPECT_NE(f.out, "") << c.args[0];
      EXPECT_EQ(s.err, f.out) << c.args[0];
    }
    EXPECT_FALSE(dir_.Exists("-")) << c.args[0];
  }
}

// /dev/stdout (to a pipe, and where standard output is an ordinary file,
// through a link of one's own to it) and /dev/null are written as they
// are: the link stays a link, and the file gets the bytes.
TEST_F(StreamsTest, NamesOfOpenFilesAreWrittenAsTheyAre) {
  ASSERT_EQ(Cbtool(dir_, {"compress", "p.png", "cb.cod", "-o", "file.cbix"}).exit_status, 0);
  const ProcessResult pipe = Cbtool(dir_, {"compress", "p.png", "cb.cod", "-o", "/dev/stdout"});
  ASSERT_EQ(pipe.exit_status, 0) << pipe.err;
  EXPECT_EQ(pipe.out, dir_.Read("file.cbix"));
  ASSERT_EQ(symlink("/proc/self/fd/1", dir_.File("link").c_str()), 0);
  const ProcessResult r = Shell(dir_, kCbtool + " compress p.png cb.cod -o link > got.cbix");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::is_symlink(dir_.File("link")));
  EXPECT_EQ(dir_.Read("got.cbix"), dir_.Read("file.cbix"));
  const ProcessResult null = Cbtool(dir_, {"decompress", "s.cbix", "cb.cod", "-o", "/dev/null"});
  EXPECT_EQ(null.exit_status, 0) << null.err;
}

// Standard input read twice, or written twice, is refused before any
// work: one line, status 1, no output; so is "-" where a command's files
// are written all or none; and a pipe holding no picture, a torn stream.
TEST_F(StreamsTest, DashTwiceAndBadPipesAreRefusedInOneLine) {
  struct Case {
    std::vector<std::string> args;
    std::string input;   // the file on standard input
    std::string reason;  // in the one line
  };
  const std::vector<Case> cases = {
      {{"eval", "-", "-"}, "p.png", "standard input can be read only once"},
      {{"eval", "-", "p.gif", "-"}, "p.png", "standard input can be read only once"},
      {{"decompress", "-", "-", "-o", "o.png"}, "s.cbix", "standard input can be read only once"},
      {{"eval", "p.png", "cb.cod", "-o", "-", "--csv", "-"}, "", "standard output takes one"},
      {{"sweep", "--set", "p.gif", "--alfa", "0.05", "--r0", "0.1", "--csv", "-"},
       "",
       "standard output holds the table"},
      {{"eval", "-", "cb.cod"}, "cb.cod", "neither a GIF"},
      {{"decompress", "-", "cb.cod", "-o", "o.png"}, "p.png", "CBIX"},
      {{"eval", "p.png", "-"}, "p.png", "is a PNG picture, not a codebook"},
  };
  for (const Case& c : cases) {
    std::string input = c.input.empty() ? "" : dir_.Read(c.input);
    const ProcessResult r = Cbtool(dir_, c.args, input);
    EXPECT_EQ(r.exit_status, 1) << c.args[0] << " " << c.reason;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "") << c.reason;
    EXPECT_FALSE(dir_.Exists("o.png"));
  }
  // A stream cut short on a pipe is torn, as the file is.
  const std::string stream = dir_.Read("s.cbix");
  const ProcessResult torn =
      Cbtool(dir_, {"decompress", "-", "cb.cod", "-o", "o.png"}, stream.substr(0, 40));
  EXPECT_EQ(torn.exit_status, 1);
  EXPECT_NE(torn.err.find("torn"), std::string::npos) << torn.err;
  const ProcessResult longer =
      Cbtool(dir_, {"decompress", "-", "cb.cod", "-o", "o.png"}, stream + "x");
  EXPECT_EQ(longer.exit_status, 1);
  EXPECT_NE(longer.err.find("past the stream"), std::string::npos) << longer.err;
  EXPECT_FALSE(dir_.Exists("o.png"));
}

// A PGM is written where the name ends .pgm or --format pgm says so (to
// standard output too), holding the PNG's grey; and a PGM or PPM is a
// picture wherever one is read: the same figures, codebooks and streams
// as the PNG of the same pixels.
TEST_F(StreamsTest, PgmIsWrittenByItsNameOrFormatAndReadWherePicturesAre) {
  const struct {
    std::vector<std::string> args;  // "@" is the output
  } writers[] = {
      {{"decompress", "s.cbix", "cb.cod", "-o", "@"}},
      {{"eval", "p.png", "cb.cod", "-o", "@"}},
  };
  for (const auto& w : writers) {
    auto with = [&](std::vector<std::string> extra, const std::string& out) {
      std::vector<std::string> args = w.args;
      std::replace(args.begin(), args.end(), std::string("@"), out);
      args.insert(args.end(), extra.begin(), extra.end());
      return args;
    };
    ASSERT_EQ(Cbtool(dir_, with({}, "x.png")).exit_status, 0);
    ASSERT_EQ(Cbtool(dir_, with({}, "x.PGM")).exit_status, 0);
    const ProcessResult s = Cbtool(dir_, with({"--format", "pgm"}, "-"));
    ASSERT_EQ(s.exit_status, 0) << s.err;
    EXPECT_EQ(s.out, dir_.Read("x.PGM")) << w.args[0];
    EXPECT_EQ(dir_.Read("x.PGM").substr(0, 2), "P5");
    GreyPicture png, pgm;
    ASSERT_TRUE(IsOk(ReadPicture(dir_.File("x.png"), &png)));
    ASSERT_TRUE(IsOk(ReadPicture(dir_.File("x.PGM"), &pgm)));
    EXPECT_EQ(pgm.grey8, png.grey8) << w.args[0];
    const ProcessResult png_named = Cbtool(dir_, with({"--format", "png"}, "y.pgm"));
    ASSERT_EQ(png_named.exit_status, 0) << png_named.err;
    EXPECT_EQ(dir_.Read("y.pgm"), dir_.Read("x.png"));
  }
  const ProcessResult bad =
      Cbtool(dir_, {"decode", "cb.cod", "m.png", "-o", "o", "--format", "bmp"});
  EXPECT_EQ(bad.exit_status, 1);
  EXPECT_EQ(bad.err.rfind("cbtool: --format: ", 0), 0) << bad.err;

  // The PNG's pixels as a PGM and as a 16-bit PPM (each 8-bit v as v x 257).
  GreyPicture grey;
  ASSERT_TRUE(IsOk(ReadPicture(dir_.File("p.png"), &grey)));
  const std::string size = std::to_string(grey.width) + " " + std::to_string(grey.height);
  std::string pgm = "P5 " + size + " 255\n", ppm = "P6\n" + size + "\n65535\n";
  for (const std::uint8_t v : grey.grey8) {
    pgm += static_cast<char>(v);
    for (int c = 0; c < 6; ++c) ppm += static_cast<char>(v);
  }
  dir_.Write("p.pgm", pgm);
  dir_.Write("p16.ppm", ppm);
  for (const std::string netpbm : {"p.pgm", "p16.ppm"}) {
    for (const std::vector<std::string>& args : {
             std::vector<std::string>{"eval", "@", "cb.cod", "--json"},
             {"train", "@", "--alfa", "0.05", "--r0", "0.1", "-o", "-"},
             {"compress", "@", "cb.cod", "-o", "-"},
             {"encode", "@", "cb.cod", "-o", "-"},
             {"refine", "cb.cod", "@", "--iterations", "2", "-o", "-"},
             {"sweep", "--set", "@", "--alfa", "0.05", "--r0", "0.1,0.2"},
             {"jpeg", "@", "--quality", "50"},
         }) {
      auto with = [&](const std::string& picture) {
        std::vector<std::string> a = args;
        std::replace(a.begin(), a.end(), std::string("@"), picture);
        return a;
      };
      const ProcessResult want = Cbtool(dir_, with("p.png"));
      ASSERT_EQ(want.exit_status, 0) << want.err;
      const ProcessResult got = Cbtool(dir_, with(netpbm));
      ASSERT_EQ(got.exit_status, 0) << got.err;
      EXPECT_EQ(got.out, want.out) << args[0] << " " << netpbm;
    }
  }
}

}  // namespace

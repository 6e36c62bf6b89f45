// cbtool anchor: its rows, the files it keeps, its errors; cbtool compare's
// picture and the rates it finds; and each codec
// against that codec's own Debian tools: the same grey picture at the same
// setting gives the same file, byte for byte, and the tool's decoder gives
// back the picture cbtool measured.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "anchor/anchor.h"
#include "anchor/anchor_sums.h"
#include "metrics/ssim.h"
#include "picture/grey_picture.h"
#include "picture/png_file.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "support/status_assert.h"
#include "support/test_gif.h"

namespace {

// Runs the cbtool binary as a child process in a scratch folder and checks what it prints and
// writes against figures worked out in the test's own process. Relative names resolve in that
// folder, so a codebook or stream written by one run is the next run's input. The refusal tests
// walk a table of bad arguments in one shared folder, where a file left by one case would also
// fail the later ones. The last test goes round cbtool: it calls AnchorCode directly and runs each
// codec's command-line tools through the shell, as the kTools table describes them.
const std::string kRose = std::string(CBGEN_SOURCE_DIR) + "/samples/rose.gif";
const std::string kLogo = std::string(CBGEN_SOURCE_DIR) + "/samples/logo.gif";

// Takes args by value, so putting the program's path in front changes this copy and not the
// caller's list, which some tests go on using. The child gets the scratch folder as its working
// folder and nothing on standard input.
ProcessResult Cbtool(const ScratchDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), std::string(CBGEN_BINARY_DIR) + "/cbtool");
  return RunHeadless(args, dir.path(), "");
}

// The rows, each picture's and then pooled over both as AnchorSums pools
// them; the kept files, one a picture, codec and quality, are the codecs'
// own bytes.
TEST(AnchorToolsTest, AnchorGivesPooledRowsAndKeepsEveryFile) {
  ScratchDir dir;
  // --keep wants a folder that is there already; a missing one is refused, as the next test shows.
  std::filesystem::create_directory(dir.File("kept"));
  // The space after the comma in the codec list is deliberate input: the rows below are expected
  // to name plain "webp".
  const ProcessResult r = Cbtool(dir, {"anchor", kRose, kLogo, "--codec", "jpeg2000, webp",
                                       "--quality", "30,60", "--csv", "a.csv", "--keep", "kept"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  GreyPicture rose, logo;
  ASSERT_TRUE(IsOk(ReadPicture(kRose, &rose)));
  ASSERT_TRUE(IsOk(ReadPicture(kLogo, &logo)));
  // Codec outside, quality inside: the order of the CSV's rows. The kept files below are also
  // looked up by position in this list, so its order and that of names must stay the same.
  const std::vector<AnchorSetting> settings = {{AnchorCodec::kJpeg2000, 30},
                                               {AnchorCodec::kJpeg2000, 60},
                                               {AnchorCodec::kWebp, 30},
                                               {AnchorCodec::kWebp, 60}};
  // The pooled row comes from adding both pictures to one object, not from combining the two
  // finished sets of rows.
  AnchorSums rose_sums(settings), logo_sums(settings), sums(settings);
  // One entry of coded bytes per setting, in the order of settings. The pooled sums need no files,
  // so they are added without this argument.
  std::vector<std::vector<std::uint8_t>> rose_files, logo_files;
  ASSERT_TRUE(rose_sums.Add(rose, 1, &rose_files).ok() &&
              logo_sums.Add(logo, 1, &logo_files).ok() && sums.Add(rose, 1).ok() &&
              sums.Add(logo, 1).ok());
  auto rows = [](const AnchorSums& s, const std::string& scope, const std::string& picture) {
    std::string text;
    for (const AnchorPoint& p : s.Points()) {
      // The buffer holds a codec name and six numbers. The picture's path, whose length depends on
      // the source folder, is joined as a string outside it, so a long path cannot be cut.
      char row[160];
      std::snprintf(row, sizeof row, "%s,%d,%llu,%.4f,%.4f,%.4f,%.4f\n",
                    std::string(AnchorInfo(p.setting.codec).name).c_str(), p.setting.quality,
                    static_cast<unsigned long long>(p.bytes), p.bpp, p.psnr8, p.similarity.ssim,
                    p.similarity.ms_ssim);
      text += scope + "," + picture + "," + row;
    }
    return text;
  };
  // The pooled rows have an empty picture cell: a line starts "all,,jpeg2000,30,".
  const std::string want = "scope,picture,codec,quality,bytes,bpp,psnr8,ssim,ms_ssim\n" +
                           rows(rose_sums, "picture", kRose) + rows(logo_sums, "picture", kLogo) +
                           rows(sums, "all", "");
  EXPECT_EQ(dir.Read("a.csv"), want);
  // A kept file is named by the picture's stem, the codec, the quality and the codec's own ending,
  // as in kept/rose.jpeg2000.30.j2k.
  const char* names[] = {"jpeg2000.30.j2k", "jpeg2000.60.j2k", "webp.30.webp", "webp.60.webp"};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(names[i]);
    // Compared inside EXPECT_TRUE, so a mismatch does not print two binary files into the log.
    EXPECT_TRUE(dir.Read(std::string("kept/rose.") + names[i]) ==
                std::string(rose_files[i].begin(), rose_files[i].end()));
    EXPECT_TRUE(dir.Read(std::string("kept/logo.") + names[i]) ==
                std::string(logo_files[i].begin(), logo_files[i].end()));
  }
  // 2 pictures x 2 codecs x 2 qualities. The count also catches a temporary file left among them.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("kept")), {}), 8);
}

// Bad options and outputs: one line, status 1, and nothing written (a
// kept file that cannot be written takes the others and the CSV back).
TEST(AnchorToolsTest, AnchorRefusesWithOneLineAndWritesNothing) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.File("kept"));
  // A folder at this name makes the write at quality 60 fail while the one at quality 50 could
  // succeed, which is what the last case needs.
  std::filesystem::create_directory(dir.File("kept/rose.webp.60.webp"));
  std::filesystem::create_directories(dir.File("other"));
  // A second picture whose stem is also "rose": two inputs that would claim the same kept names.
  std::filesystem::copy_file(kRose, dir.File("other/rose.gif"));
  const struct {
    std::vector<std::string> args;
    // The start of the line expected. An entry that ends in a line end pins the whole line; the
    // last one stops before the reason.
    std::string err;
  } cases[] = {
      {{"--codec", "jpeg,png", "--quality", "50"},
       "cbtool: --codec: \"png\" is no codec (jpeg, jpeg-opt, jpeg2000, webp, avif, jxl)\n"},
      {{"--codec", "webp,jpeg", "--quality", "0,50"},
       "cbtool: --quality: jpeg has no quality 0 (1 .. 100)\n"},
      {{"--codec", "jpeg2000", "--quality", "801"},
       "cbtool: --quality: jpeg2000 has no quality 801 (1 .. 800)\n"},
      {{"--codec", "jxl", "--quality", "5.5"},
       "cbtool: --quality: \"5.5\" is no quality (a whole number)\n"},
      // The list read as every list option reads its list.
      {{"--codec", "webp", "--quality", "50,50"}, "cbtool: --quality: 50 is given twice\n"},
      {{"--codec", "webp", "--quality", "50,05"},
       "cbtool: --quality: \"50,05\" is two values here; write 50.05\n"},
      {{"--codec", "webp", "--quality", "10:90:1"},
       "cbtool: --quality: \"10:90:1\": COUNT must be a whole number 2 .. 10000 (one value is "
       "written alone)\n"},
      {{"--codec", "webp", "--quality", "50", "--keep", "missing"},
       "cbtool: missing: no such folder\n"},
      {{"other/rose.gif", "--codec", "webp", "--quality", "50", "--keep", "kept"},
       "cbtool: --keep: other/rose.gif and " + kRose + " would both be kept as rose\n"},
      {{"--codec", "webp", "--quality", "50,60", "--keep", "kept", "--csv", "a.csv"},
       "cbtool: kept/rose.webp.60.webp: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    // The rose comes first in every case, so a case that names a picture of its own gives anchor
    // two of them.
    std::vector<std::string> args = {"anchor", kRose};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = Cbtool(dir, args);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    EXPECT_FALSE(dir.Exists("a.csv"));
    // In the last case quality 50 comes before the blocked 60, so this is the file that must not
    // stay behind.
    EXPECT_FALSE(dir.Exists("kept/rose.webp.50.webp"));
  }
}

// A binary PGM or PPM's pixels (one comment line allowed) in 8-bit grey (a PPM's by the grey rule).
std::vector<std::uint8_t> PnmGrey(const std::string& bytes, int width, int height) {
  // Any mismatch of kind, size or depth, and any short file, ends in an empty vector, which then
  // differs from the picture it is compared with.
  std::istringstream in(bytes);
  std::string magic;
  int w = 0, h = 0, top = 0;
  in >> magic >> std::ws;
  while (in.peek() == '#') in.ignore(1 << 20, '\n');  // a comment line
  in >> w >> h >> top;
  // Takes exactly the one whitespace byte after the 255. Skipping whitespace in general would also
  // swallow first pixels whose value happens to be 10 or 32.
  in.get();
  const int channels = magic == "P6" ? 3 : 1;
  if ((magic != "P5" && magic != "P6") || w != width || h != height || top != 255) return {};
  std::vector<std::uint8_t> grey;
  for (int i = 0; i < w * h; ++i) {
    unsigned char px[3] = {};
    in.read(reinterpret_cast<char*>(px), channels);
    grey.push_back(channels == 3 ? Grey8(px[0], px[1], px[2]) : px[0]);
  }
  // One test after the loop is enough: a read that fails leaves the stream failed, so the zeros
  // stored from then on are never returned.
  return in ? grey : std::vector<std::uint8_t>{};
}

// A PNG's width and height, from its header.
std::pair<int, int> PngSize(const std::string& png) {
  // The width's four bytes start at 16 and the height's at 20, after the signature and the first
  // chunk's length and type, so 24 bytes are needed. The signature itself is not looked at.
  if (png.size() < 24) return {0, 0};
  // Big-endian. Each byte goes through unsigned char because a plain char from 0x80 up may be
  // negative and would spoil the higher bits: a width of 900 is 00 00 03 84.
  auto at = [&](std::size_t i) {
    return static_cast<int>(static_cast<unsigned char>(png[i])) << 24 |
           static_cast<int>(static_cast<unsigned char>(png[i + 1])) << 16 |
           static_cast<int>(static_cast<unsigned char>(png[i + 2])) << 8 |
           static_cast<int>(static_cast<unsigned char>(png[i + 3]));
  };
  return {at(16), at(20)};
}

// compare's rows: name, setting (one or two words), bpp, psnr8, ssim.
struct CompareRow {
  // A line "VQ lambda 2 0.6 31.5 0.9" gives the name "VQ" and the setting "lambda 2": the last
  // three words are the figures, and what lies between is the setting.
  std::string name, setting;
  double bpp = 0, psnr8 = 0, ssim = 0;
};
std::vector<CompareRow> CompareRows(const std::string& out) {
  std::vector<CompareRow> rows;
  std::istringstream lines(out);
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream cells(line);
    // The row is added before its words are counted, so a blank or short line still counts as a
    // row, with an empty name, and shows up in the tests' size checks.
    CompareRow& r = rows.emplace_back();
    std::vector<std::string> words;
    for (std::string w; cells >> w;) words.push_back(w);
    if (words.size() < 4) continue;
    r.name = words[0];
    for (std::size_t i = 1; i + 3 < words.size(); ++i) r.setting += (i > 1 ? " " : "") + words[i];
    r.bpp = std::stod(words[words.size() - 3]);
    r.psnr8 = std::stod(words[words.size() - 2]);
    r.ssim = std::stod(words.back());
  }
  return rows;
}

// The VQ panel is compress --lambda's stream at the λ given, or with auto
// at the λ found (its stream nearer the rate than plain compress's); each
// codec's quality is the one of its neighbours whose file lands nearest the
// rate; the picture holds a panel each, enlarged crops among them.
TEST(AnchorToolsTest, CompareFindsEachRateAndDrawsEveryPanel) {
  ScratchDir dir;
  ASSERT_EQ(
      Cbtool(dir, {"train", kRose, "--alfa", "0.05", "--neurons", "96", "-o", "w.cod"}).exit_status,
      0);
  GreyPicture rose;
  ASSERT_TRUE(IsOk(ReadPicture(kRose, &rose)));
  // 210 x 138 = 28,980 pixels, the divisor of every rate below.
  const double pixels = static_cast<double>(rose.width) * rose.height;
  const ProcessResult given = Cbtool(dir, {"compare", kRose, "w.cod", "--bpp", "0.6", "--lambda",
                                           "2", "--codec", "jpeg, jpeg2000,webp", "-o", "c.png"});
  ASSERT_EQ(given.exit_status, 0) << given.err;
  const std::vector<CompareRow> rows = CompareRows(given.out);
  // The original, the VQ picture and the three codecs.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].name, "original");
  EXPECT_EQ(rows[1].name + " " + rows[1].setting, "VQ lambda 2");
  ASSERT_EQ(Cbtool(dir, {"compress", kRose, "w.cod", "--lambda", "2", "-o", "s.cbix"}).exit_status,
            0);
  // The table's rate is read back from printed text, hence a tolerance where the file's size gives
  // an exact figure.
  EXPECT_NEAR(rows[1].bpp, 8.0 * static_cast<double>(dir.Read("s.cbix").size()) / pixels, 1e-4);
  // Its figures are those of the picture decompress gives (both filters).
  ASSERT_EQ(Cbtool(dir, {"decompress", "s.cbix", "w.cod", "-o", "s.png"}).exit_status, 0);
  GreyPicture shown;
  ASSERT_TRUE(IsOk(ReadPicture(dir.File("s.png"), &shown)));
  // The sum of squared errors; the mean is squared / pixels, so 255 * 255 * pixels / squared below
  // is the peak's square over the mean.
  double squared = 0;
  for (std::size_t i = 0; i < rose.grey8.size(); ++i) {
    const double e = static_cast<double>(shown.grey8[i]) - rose.grey8[i];
    squared += e * e;
  }
  EXPECT_NEAR(rows[1].psnr8, 10 * std::log10(255.0 * 255.0 * pixels / squared), 1e-4);
  EXPECT_NEAR(rows[1].ssim,
              MeasureSimilarity(rose.grey8, shown.grey8, rose.width, rose.height).ssim, 1e-4);
  const char* codecs[] = {"jpeg", "jpeg2000", "webp"};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(codecs[i]);
    const CompareRow& r = rows[2 + i];
    EXPECT_EQ(r.name, codecs[i]);
    AnchorCodec codec;
    ASSERT_TRUE(FindAnchorCodec(r.name, &codec));
    // The number after the setting's first space. With no space, find gives npos and npos + 1
    // wraps to 0, so the whole text is read.
    const int q = std::stoi(r.setting.substr(r.setting.find(' ') + 1));
    // The rate as a file size: 0.6 x 28,980 / 8 = 2,173.5 bytes.
    const double want = 0.6 * pixels / 8;
    AnchorCoded at;
    ASSERT_TRUE(AnchorCode(rose.grey8, rose.width, rose.height, codec, q, &at).ok());
    EXPECT_NEAR(r.bpp, 8.0 * static_cast<double>(at.bytes.size()) / pixels, 1e-4);
    EXPECT_NEAR(r.ssim, MeasureSimilarity(rose.grey8, at.decoded, rose.width, rose.height).ssim,
                1e-4);
    for (const int other : {q - 1, q + 1}) {
      AnchorCoded c;
      // A neighbour outside the codec's range, such as 101 for jpeg, is refused by AnchorCode and
      // has nothing to compare.
      if (!AnchorCode(rose.grey8, rose.width, rose.height, codec, other, &c).ok()) continue;
      // Equal distance passes: two qualities may give files equally far from the rate.
      EXPECT_LE(std::abs(static_cast<double>(at.bytes.size()) - want),
                std::abs(static_cast<double>(c.bytes.size()) - want))
          << other;
    }
  }
  // Five panels, four a row, the whole picture at its size, each with its
  // labels (12 pixels apart, 44 for the labels).
  EXPECT_EQ(PngSize(dir.Read("c.png")),
            std::make_pair(4 * (rose.width + 12) + 12, 2 * (rose.height + 44 + 12) + 12));

  // The crop ends exactly at the picture's corner: 160 + 50 = 210 and 98 + 40 = 138. It must be
  // accepted, where one pixel further is refused in the next test.
  const ProcessResult automatic =
      Cbtool(dir, {"compare", kRose, "w.cod", "--bpp", "0.4", "--lambda", "auto", "--codec", "avif",
                   "--crop", "50x40+160+98", "-o", "a.png"});
  ASSERT_EQ(automatic.exit_status, 0) << automatic.err;
  const std::vector<CompareRow> found = CompareRows(automatic.out);
  ASSERT_EQ(found.size(), 3u);
  // The plain stream's rate (0.47 bpp) lies above the one asked for.
  const ProcessResult plain =
      Cbtool(dir, {"compare", kRose, "w.cod", "--bpp", "0.4", "--codec", "avif", "-o", "p.png"});
  ASSERT_EQ(plain.exit_status, 0) << plain.err;
  EXPECT_LT(std::abs(found[1].bpp - 0.4), std::abs(CompareRows(plain.out)[1].bpp - 0.4));
  // 0.02 bits a pixel is about 72 bytes of this picture.
  EXPECT_LT(std::abs(found[1].bpp - 0.4), 0.02);
  // A crop 50 pixels across, at the picture's corner, enlarged 6 times
  // is past 4: 4 times.
  EXPECT_EQ(PngSize(dir.Read("a.png")), std::make_pair(3 * (200 + 12) + 12, 160 + 44 + 24));
}

// Each case adds its options to a compare command that is otherwise complete, so the added option
// is the cause of the refusal. The crop at 201 is one pixel too far: 201 + 10 = 211 against a
// width of 210.
TEST(AnchorToolsTest, CompareRefusesWithOneLineAndWritesNothing) {
  ScratchDir dir;
  ASSERT_EQ(
      Cbtool(dir, {"train", kRose, "--alfa", "0.05", "--r0", "0.2", "-o", "w.cod"}).exit_status, 0);
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--bpp", "0"}, "cbtool: --bpp: \"0\" is no rate (a number of bits a pixel, 0 .. 8)\n"},
      {{"--bpp", "0.5x"},
       "cbtool: --bpp: \"0.5x\" is no rate (a number of bits a pixel, 0 .. 8)\n"},
      {{"--bpp", "0.5", "--codec", "gif"},
       "cbtool: --codec: \"gif\" is no codec (jpeg, jpeg-opt, jpeg2000, webp, avif, jxl)\n"},
      {{"--bpp", "0.5", "--lambda", "-1"}, "cbtool: --lambda: "},
      {{"--bpp", "0.5", "--crop", "10x10"},
       "cbtool: --crop: \"10x10\" is no WxH+X+Y (64x48+10+20, say)\n"},
      {{"--bpp", "0.5", "--crop", "10x10+201+0"},
       "cbtool: --crop: \"10x10+201+0\" is not inside the picture's 210 x 138 pixels\n"},
      {{"--bpp", "0.5", "--crop", "0x10+0+0"},
       "cbtool: --crop: \"0x10+0+0\" is not inside the picture's 210 x 138 pixels\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    std::vector<std::string> args = {"compare", kRose, "w.cod", "-o", "c.png"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = Cbtool(dir, args);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    EXPECT_FALSE(dir.Exists("c.png"));
  }
  // Apart from the table because the output's name is itself the error here; the loop gives c.png
  // to every case.
  const ProcessResult gif = Cbtool(dir, {"compare", kRose, "w.cod", "--bpp", "1", "-o", "c.gif"});
  EXPECT_EQ(gif.err, "cbtool: c.gif: name it .png\n");
}

// The two commands meet in a file named t: the encoder leaves the coded bytes there and the
// decoder starts from it. The encoder's text holds one %s, which the test fills with what setting
// returns for the quality.
struct Tool {
  const char* codec;
  std::vector<int> qualities;
  const char* encoder;  // run in the folder: g.pgm and g.png hold the picture
  const char* decoder;  // into d.pgm, d.ppm or d.png
  // How the tool names the setting: %d is the quality, or what it stands for.
  std::string (*setting)(int quality);
};

std::string Same(int quality) { return std::to_string(quality); }
// Quality 25 gives "32" and 100 gives "8"; %g leaves off trailing zeros.
std::string Ratio(int quality) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", 800.0 / quality);
  return text;
}
// Whole-number arithmetic, the 50 rounding to nearest: quality 20 gives (5040 + 50) / 100 = 50 and
// 60 gives (2520 + 50) / 100 = 25. The text is "50 --max 50" because the command ends its own half
// with "--min", so one %s sets both ends.
std::string Quantizer(int quality) {
  const std::string q = std::to_string(((100 - quality) * 63 + 50) / 100);
  return q + " --max " + q;
}

// Tools that go by a file's ending write t.j2k, t.avif or t.jxl and are followed by a move to t,
// and their decoders copy it back first. The && joins make a failing step fail the whole command.
const Tool kTools[] = {
    {"jpeg", {10, 50, 90}, "cjpeg -baseline -quality %s g.pgm > t", "djpeg -pnm t > d.pgm", Same},
    {"jpeg-opt",
     {10, 90},
     "cjpeg -baseline -optimize -quality %s g.pgm > t",
     "djpeg -pnm t > d.pgm",
     Same},
    {"jpeg2000",
     {25, 100},
     "opj_compress -i g.pgm -o t.j2k -I -r %s > /dev/null && mv t.j2k t",
     "cp t t.j2k && opj_decompress -i t.j2k -o d.pgm > /dev/null",
     Ratio},
    {"webp", {0, 50, 100}, "cwebp -quiet -q %s g.png -o t", "dwebp -quiet t -ppm -o d.ppm", Same},
    {"avif",
     {20, 60},
     "avifenc -y 400 -s 6 --min %s g.png t.avif > /dev/null && mv t.avif t",
     "cp t t.avif && avifdec t.avif d.png > /dev/null",
     Quantizer},
    {"jxl",
     {5, 50, 100},
     "cjxl -q %s g.pgm t.jxl 2> /dev/null && mv t.jxl t",
     "cp t t.jxl && djxl t.jxl d.pgm 2> /dev/null",
     Same},
};

TEST(AnchorToolsTest, EveryCodecIsItsOwnToolsToTheByte) {
  GreyPicture picture;
  ASSERT_TRUE(IsOk(ReadPicture(kRose, &picture)));
  ScratchDir dir;
  {
    // The braces around this stream close it, and so flush the file, before any tool reads it.
    std::ofstream pgm(dir.File("g.pgm"), std::ios::binary);
    pgm << "P5\n" << picture.width << " " << picture.height << "\n255\n";
    pgm.write(reinterpret_cast<const char*>(picture.grey8.data()),
              static_cast<std::streamsize>(picture.grey8.size()));
  }
  ASSERT_TRUE(IsOk(WritePngGrey8(dir.File("g.png"), picture.width, picture.height, picture.grey8)));
  for (const Tool& tool : kTools) {
    SCOPED_TRACE(tool.codec);
    const std::string encoder(tool.encoder), decoder(tool.decoder);
    const std::string encoder_name = encoder.substr(0, encoder.find(' '));
    // The decoder is the command after the last "&& ", or the whole text without one: "cp t t.j2k
    // && opj_decompress -i ..." leaves "opj_decompress -i ...", which is cut at its first space
    // below.
    const std::string decoder_name =
        decoder.substr(decoder.rfind("&& ") == std::string::npos ? 0 : decoder.rfind("&& ") + 3);
    // A missing tool leaves out its codec with a printed line; the test goes on with the others
    // and can still pass.
    if (!HasTool(encoder_name) || !HasTool(decoder_name.substr(0, decoder_name.find(' ')))) {
      std::printf("skipped %s: %s or its decoder is missing (tools/install-deps.sh test)\n",
                  tool.codec, encoder_name.c_str());
      continue;
    }
    AnchorCodec codec;
    ASSERT_TRUE(FindAnchorCodec(tool.codec, &codec));
    for (const int quality : tool.qualities) {
      SCOPED_TRACE(quality);
      AnchorCoded ours;
      const Status s =
          AnchorCode(picture.grey8, picture.width, picture.height, codec, quality, &ours);
      ASSERT_TRUE(s.ok()) << s.message();
      char command[512];
      // The table's text is the format here, so an encoder command may hold no percent sign but
      // its one %s.
      std::snprintf(command, sizeof command, encoder.c_str(), tool.setting(quality).c_str());
      // Clearing d.* first matters: a d.png left by avif's round would otherwise be read as jxl's
      // decoded picture, since d.png is looked for first.
      const std::string run =
          "cd " + dir.path() + " && rm -f t d.* && " + command + " && " + decoder;
      ASSERT_EQ(std::system(run.c_str()), 0) << run;
      const std::string theirs = dir.Read("t");
      EXPECT_TRUE(theirs == std::string(ours.bytes.begin(), ours.bytes.end()))
          << theirs.size() << " bytes against " << ours.bytes.size();
      GreyPicture back;
      if (dir.Exists("d.png")) {
        ASSERT_TRUE(IsOk(ReadPicture(dir.File("d.png"), &back)));
      } else {
        // PnmGrey gives an empty vector for a wrong size or a short file, so the comparison below
        // fails in those cases too.
        back.grey8 = PnmGrey(dir.Read(dir.Exists("d.pgm") ? "d.pgm" : "d.ppm"), picture.width,
                             picture.height);
      }
      EXPECT_TRUE(back.grey8 == ours.decoded);
    }
  }
}

}  // namespace

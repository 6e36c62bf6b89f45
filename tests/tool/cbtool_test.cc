// cbtool run as a process: the figures, encode and decode, a sweep whose
// codebooks are cbgen's to the byte, the k-means baseline, the help, and
// the errors (one line, status 1, no output file).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "picture/grey_picture.h"
#include "picture/png_file.h"
#include "study/drawing.h"
#include "study/kmeans.h"
#include "study/sweep.h"
#include "support/csv_rows.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "support/status_assert.h"
#include "support/test_gif.h"

namespace {

// Drives the cbtool binary through scratch folders: a codebook comes from cbgen or from cbtool
// itself, later commands read the files earlier ones left, and the results are compared byte for
// byte or as figures parsed from JSON and CSV. Most refusals are tables of arguments and expected
// messages, run in one folder that must look the same after each case. Two tests start cbtool
// through setpriv, since root is held neither to file modes nor to the process limit. A few call
// the study library directly, for the k-means codebook, the list parser and the plot's notes.
const std::string kRose = std::string(CBGEN_SOURCE_DIR) + "/samples/rose.gif";
const std::string kHugeGif = std::string(CBGEN_SOURCE_DIR) + "/tests/regress/both_65535.gif";
const std::string kHugeChunk =
    std::string(CBGEN_SOURCE_DIR) + "/tests/tool/maps/huge_text_chunk.png";

// Apart from Cbtool because some tests need the path itself, to copy the program or to start it
// through another command.
std::string CbtoolPath() { return std::string(CBGEN_BINARY_DIR) + "/cbtool"; }

// The child works in the scratch folder with nothing on standard input, so relative names in args
// are files of dir. args is a copy and may be changed here.
ProcessResult Cbtool(const ScratchDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), CbtoolPath());
  return RunHeadless(args, dir.path(), "");
}

// The folder's codebook of cbgen's run on the picture with these answers.
std::string CbgenCodebook(const ScratchDir& dir, const std::string& picture,
                          const std::string& alfa, const std::string& R0) {
  // Without this, a run that wrote nothing would hand back the codebook of the call before.
  std::filesystem::remove(dir.File("teste.cod"));
  // The two answers go in as lines of standard input, alfa first. The check below is an EXPECT
  // because an ASSERT cannot return from a function that has a value to give.
  const ProcessResult r = RunHeadless({CbgenPath(), picture}, dir.path(), alfa + "\n" + R0 + "\n");
  EXPECT_EQ(r.exit_status, 0) << r.out;
  return dir.Read("teste.cod");
}

TEST(CbtoolTest, EvalPrintsTheFiguresAndEncodeDecodeGiveItsReconstruction) {
  ScratchDir dir;
  // Called for the teste.cod it leaves in the folder; the bytes it returns are not needed here.
  CbgenCodebook(dir, kRose, "0.05", "0.1");
  const ProcessResult json = Cbtool(dir, {"eval", kRose, "teste.cod", "--json", "-o", "eval.png"});
  ASSERT_EQ(json.exit_status, 0) << json.err;
  const nlohmann::json j = nlohmann::json::parse(json.out);
  std::vector<std::string> keys;
  // The parser keeps an object's keys sorted, so the list below is alphabetical whatever order
  // cbtool prints them in. A figure added or dropped fails the comparison.
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"blocks", "bpp_coded", "bpp_entropy", "bpp_fixed", "ms_ssim",
                                      "mse", "neurons", "psnr", "psnr8", "ssim", "used"}));
  EXPECT_EQ(j["blocks"], 105 * 69);  // rose.gif is 210 x 138
  // A codebook file is 2 bytes and then 20 for each neuron: 142 bytes would be 7 neurons.
  EXPECT_EQ(j["neurons"], (std::filesystem::file_size(dir.File("teste.cod")) - 2) / 20);
  const ProcessResult text = Cbtool(dir, {"eval", kRose, "teste.cod"});
  EXPECT_NE(text.out.find("psnr "), std::string::npos) << text.out;

  // eval -o is the picture compress's stream decodes to, with the
  // block-edge filter it names; without it, decode's of encode's map.
  ASSERT_EQ(Cbtool(dir, {"compress", kRose, "teste.cod", "-o", "s.cbix"}).exit_status, 0);
  ASSERT_EQ(Cbtool(dir, {"decompress", "s.cbix", "teste.cod", "-o", "out.png"}).exit_status, 0);
  EXPECT_TRUE(dir.Read("out.png") == dir.Read("eval.png"));
  // An index map carries no filter settings and decode applies no filter, so eval must have both
  // turned off to give the same picture.
  ASSERT_EQ(
      Cbtool(dir, {"eval", kRose, "teste.cod", "--no-deblock", "--no-restore", "-o", "plain.png"})
          .exit_status,
      0);
  ASSERT_EQ(Cbtool(dir, {"encode", kRose, "teste.cod", "-o", "map.png"}).exit_status, 0);
  ASSERT_EQ(Cbtool(dir, {"decode", "teste.cod", "map.png", "-o", "decoded.png"}).exit_status, 0);
  EXPECT_TRUE(dir.Read("decoded.png") == dir.Read("plain.png"));
  // Guards the comparisons above: were the filters to change nothing here, filtered and plain
  // pictures would agree for the wrong reason.
  EXPECT_FALSE(dir.Read("decoded.png") == dir.Read("eval.png")) << "the filter is on for rose";
  GreyPicture decoded;
  ASSERT_TRUE(IsOk(ReadPicture(dir.File("decoded.png"), &decoded)));
  EXPECT_EQ(decoded.width, 210);
  EXPECT_EQ(decoded.height, 138);
}

// compress --no-deblock and decompress give decode's picture of encode's
// map, and compress and decompress eval -o's, for the sample and for odd
// sizes (one block; a row, a column of blocks).
TEST(CbtoolTest, DecompressGivesDecodesPictureAndCompressTheSameBytesTwice) {
  ScratchDir dir;
  CbgenCodebook(dir, kRose, "0.05", "0.1");
  std::vector<std::string> pictures = {kRose};
  struct Size {
    int width, height;
  };
  // None of these has two even sides, so blocks at the edge reach past the picture. The two long
  // ones are a single column and a single row of 650 blocks.
  for (const Size s : {Size{1, 1}, Size{3, 5}, Size{1, 1300}, Size{1300, 1}}) {
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(s.width) *
                                   static_cast<std::size_t>(s.height));
    // The cast wraps at 256, which spreads the greys: i = 35 gives 1295 / 5 = 259, stored as 3.
    for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<std::uint8_t>(i * 37 / 5);
    const std::string name = std::to_string(s.width) + "x" + std::to_string(s.height) + ".png";
    ASSERT_TRUE(IsOk(WritePngGrey8(dir.File(name), s.width, s.height, grey)));
    // Names relative to the scratch folder, unlike kRose, which is a full path; the reading below
    // has to tell the two apart.
    pictures.push_back(name);
  }
  double streams_bits = 0, all_pixels = 0;
  for (const std::string& picture : pictures) {
    SCOPED_TRACE(picture);
    ASSERT_EQ(Cbtool(dir, {"encode", picture, "teste.cod", "-o", "map.png"}).exit_status, 0);
    ASSERT_EQ(Cbtool(dir, {"decode", "teste.cod", "map.png", "-o", "decoded.png"}).exit_status, 0);
    const ProcessResult r = Cbtool(dir, {"compress", picture, "teste.cod", "-o", "s.cbix"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // A compress that succeeds prints nothing at all.
    EXPECT_EQ(r.out + r.err, "");
    // Held in memory, because the second run writes over the same file.
    const std::string stream = dir.Read("s.cbix");
    ASSERT_EQ(Cbtool(dir, {"compress", picture, "teste.cod", "-o", "s.cbix"}).exit_status, 0);
    EXPECT_TRUE(dir.Read("s.cbix") == stream);
    const ProcessResult d = Cbtool(dir, {"decompress", "s.cbix", "teste.cod", "-o", "out.png"});
    ASSERT_EQ(d.exit_status, 0) << d.err;
    ASSERT_EQ(Cbtool(dir, {"eval", picture, "teste.cod", "-o", "eval.png"}).exit_status, 0);
    EXPECT_TRUE(dir.Read("out.png") == dir.Read("eval.png"));
    ASSERT_EQ(Cbtool(dir, {"compress", picture, "teste.cod", "--no-deblock", "--no-restore", "-o",
                           "p.cbix"})
                  .exit_status,
              0);
    ASSERT_EQ(Cbtool(dir, {"decompress", "p.cbix", "teste.cod", "-o", "plain.png"}).exit_status, 0);
    EXPECT_TRUE(dir.Read("plain.png") == dir.Read("decoded.png"));
    // eval's bpp_coded is that stream's.
    GreyPicture read;
    // This process does not work in the scratch folder, so a relative name must be turned into a
    // path in it; a leading slash marks the sample's full path.
    ASSERT_TRUE(IsOk(ReadPicture(picture[0] == '/' ? picture : dir.File(picture), &read)));
    const ProcessResult e = Cbtool(dir, {"eval", picture, "teste.cod", "--json"});
    ASSERT_EQ(e.exit_status, 0) << e.err;
    const double pixels = static_cast<double>(read.width) * read.height;
    // The divisor is the picture's own pixels, not the pixels its blocks cover: a 1 x 1 picture
    // with a stream of n bytes has a rate of 8n.
    EXPECT_DOUBLE_EQ(nlohmann::json::parse(e.out)["bpp_coded"].get<double>(),
                     8.0 * static_cast<double>(stream.size()) / pixels);
    streams_bits += 8.0 * static_cast<double>(stream.size());
    all_pixels += pixels;
  }
  // Over the set: all the streams' bits over all the pixels.
  std::vector<std::string> args = {"eval"};
  // The codebook goes after all the pictures; eval takes the last name as the codebook.
  args.insert(args.end(), pictures.begin(), pictures.end());
  args.insert(args.end(), {"teste.cod", "--json"});
  const ProcessResult e = Cbtool(dir, args);
  ASSERT_EQ(e.exit_status, 0) << e.err;
  // Sums over sums, not the mean of the rates. The 1 x 1 picture has a huge rate of its own but
  // weighs as one pixel here.
  EXPECT_DOUBLE_EQ(nlohmann::json::parse(e.out)["bpp_coded"].get<double>(),
                   streams_bits / all_pixels);
}

// compress --lambda: 0 gives compress's bytes; other lambdas give the
// same bytes on one thread and on three, a stream plain decompress reads,
// and eval --lambda gives that stream's rate, its reconstruction, and the
// figures of the decompressed picture measured here; on the sample and on
// a picture of odd width and height. The same with --match distance, at
// lambda 0 too, with less error than the plain stream's.
TEST(CbtoolTest, CompressLambdaWritesAStreamDecompressReadsAndEvalMeasures) {
  ScratchDir dir;
  CbgenCodebook(dir, kRose, "0.05", "0.1");
  // 37 x 21: both sides odd, so the last column and row of blocks are partly outside the picture.
  std::vector<std::uint8_t> grey(37 * 21);
  // A slope across and down with a small ripple on it. The largest value possible is 36 * 5 + 20 *
  // 3 + 10 = 250, so the cast cuts nothing.
  for (std::size_t i = 0; i < grey.size(); ++i)
    grey[i] = static_cast<std::uint8_t>((i % 37) * 5 + (i / 37) * 3 + i * 7 % 11);
  ASSERT_TRUE(IsOk(WritePngGrey8(dir.File("odd.png"), 37, 21, grey)));
  // Both names are full paths, so they serve the child process and ReadPicture alike.
  for (const std::string& picture : {kRose, dir.File("odd.png")}) {
    SCOPED_TRACE(picture);
    ASSERT_EQ(Cbtool(dir, {"compress", picture, "teste.cod", "-o", "plain.cbix"}).exit_status, 0);
    ASSERT_EQ(Cbtool(dir, {"compress", picture, "teste.cod", "--lambda", "0", "-o", "zero.cbix"})
                  .exit_status,
              0);
    EXPECT_TRUE(dir.Read("zero.cbix") == dir.Read("plain.cbix"));
    GreyPicture original;
    ASSERT_TRUE(IsOk(ReadPicture(picture, &original)));
    const ProcessResult plain = Cbtool(dir, {"eval", picture, "teste.cod", "--json"});
    ASSERT_EQ(plain.exit_status, 0) << plain.err;
    // The error of the default matching without a weight of the rate, which matching by distance
    // has to beat below.
    const double plain_mse = nlohmann::json::parse(plain.out)["mse"].get<double>();
    // Lambda 0 with "dot" is left out: that run would give the plain stream again, and each run
    // here must differ from it.
    const struct {
      const char* lambda;
      const char* match;
    } runs[] = {{"3", "dot"}, {"40", "dot"}, {"0", "distance"}, {"3", "distance"}};
    for (const auto& [lambda, match] : runs) {
      SCOPED_TRACE(std::string(lambda) + " " + match);
      const ProcessResult r = Cbtool(dir, {"compress", picture, "teste.cod", "--lambda", lambda,
                                           "--match", match, "--jobs", "1", "-o", "l.cbix"});
      ASSERT_EQ(r.exit_status, 0) << r.err;
      const std::string stream = dir.Read("l.cbix");
      // Shows that the options had an effect; otherwise the comparisons that follow would hold for
      // the plain stream too.
      EXPECT_FALSE(stream == dir.Read("plain.cbix"));
      ASSERT_EQ(Cbtool(dir, {"compress", picture, "teste.cod", "--lambda", lambda, "--match", match,
                             "--jobs", "3", "-o", "l.cbix"})
                    .exit_status,
                0);
      EXPECT_TRUE(dir.Read("l.cbix") == stream);
      const ProcessResult d = Cbtool(dir, {"decompress", "l.cbix", "teste.cod", "-o", "out.png"});
      ASSERT_EQ(d.exit_status, 0) << d.err;
      const ProcessResult e = Cbtool(dir, {"eval", picture, "teste.cod", "--lambda", lambda,
                                           "--match", match, "--json", "-o", "recon.png"});
      ASSERT_EQ(e.exit_status, 0) << e.err;
      EXPECT_TRUE(dir.Read("recon.png") == dir.Read("out.png"));
      GreyPicture decoded;
      ASSERT_TRUE(IsOk(ReadPicture(dir.File("out.png"), &decoded)));
      // The loop below indexes both vectors by the original's length, so the sizes must agree
      // first.
      ASSERT_EQ(decoded.level.size(), original.level.size());
      double squares = 0;
      // mse is taken on the level values, not on the 8-bit greys that psnr8 uses.
      for (std::size_t i = 0; i < original.level.size(); ++i) {
        const double diff = static_cast<double>(original.level[i]) - decoded.level[i];
        squares += diff * diff;
      }
      const nlohmann::json j = nlohmann::json::parse(e.out);
      const double pixels = static_cast<double>(original.level.size());
      // A sum of many doubles may differ in its last digits when worked out twice; the rate below
      // is one division of whole numbers and is held tighter.
      EXPECT_NEAR(j["mse"].get<double>(), squares / pixels, 1e-9);
      EXPECT_DOUBLE_EQ(j["bpp_coded"].get<double>(),
                       8.0 * static_cast<double>(stream.size()) / pixels);
      // Among the runs, lambda 0 comes with "distance" alone, so this compares the two matchings
      // with no weight of the rate in play.
      if (std::string(lambda) == "0") {
        EXPECT_LT(j["mse"].get<double>(), plain_mse);
      }
    }
  }
}

// The kept streams (tests/tool/streams/README.md) are what compress gives
// in this build too, on any number of threads.
TEST(CbtoolTest, CompressGivesTheKeptStreamsInEveryBuild) {
  ScratchDir dir;
  const std::string source = CBGEN_SOURCE_DIR;
  // The cases share one golden codebook, and the flags name the filters left on. A stream that
  // differs in one byte fails, even if decompress could still read it to the same picture.
  const struct {
    const char* picture;
    const char* lambda;
    const char* slice_rows;
    const char* stream;
    bool deblock, restore;
  } cases[] = {{"rose", "0", "0", "rose", false, false},
               {"logo", "0", "0", "logo", false, false},
               {"rose", "4", "0", "rose_lambda4", false, false},
               {"logo", "0", "16", "logo_rows16", false, false},
               {"rose", "4", "8", "rose_lambda4_rows8", false, false},
               {"rose", "0", "0", "rose_deblock", true, false},
               {"rose", "4", "0", "rose_lambda4_deblock", true, false},
               {"rose", "0", "0", "rose_restore", true, true},
               {"rose", "4", "8", "rose_lambda4_rows8_restore", true, true},
               {"logo", "0", "0", "logo_restore", false, true}};
  for (const auto& c : cases) {
    for (const char* jobs : {"1", "2", "16"}) {
      SCOPED_TRACE(std::string(c.stream) + ", --jobs " + jobs);
      std::vector<std::string> args = {"compress",
                                       source + "/samples/" + c.picture + ".gif",
                                       source + "/tests/golden/logo800_0.05_0.1.cod",
                                       "--lambda",
                                       c.lambda,
                                       "--slice-rows",
                                       c.slice_rows,
                                       "--jobs",
                                       jobs,
                                       "-o",
                                       "s.cbix"};
      // Both filters are on unless turned off, so a false flag adds an option: rose_deblock runs
      // with --no-restore alone, and rose_restore with neither.
      if (!c.deblock) args.push_back("--no-deblock");
      if (!c.restore) args.push_back("--no-restore");
      const ProcessResult r = Cbtool(dir, args);
      ASSERT_EQ(r.exit_status, 0) << r.err;
      EXPECT_TRUE(dir.Read("s.cbix") ==
                  ReadFileBytes(source + "/tests/tool/streams/" + c.stream + ".cbix"));
    }
  }
}

// The kept streams of version 1 decode to the pictures they always gave
// (their PGMs' CRC-32s, taken before version 2), as do the same pictures'
// version-2 streams of the plain model and of the sharp one (whose
// --lambda 4 weighs its own rates, so takes another map), on one thread
// and on several.
TEST(CbtoolTest, KeptStreamsOfEachVersionDecodeToTheirPictures) {
  ScratchDir dir;
  const std::string source = CBGEN_SOURCE_DIR;
  // Equal sums are meant: rose_v1, rose_plain and rose hold one picture coded in different ways,
  // and logo_rows16 shows that cutting into slices changes no pixel.
  const struct {
    const char* stream;
    std::uint32_t crc;  // of the decompressed PGM
  } cases[] = {{"rose_v1", 0x384715c2u},
               {"logo_v1", 0xdcffd3e6u},
               {"rose_lambda4_v1", 0x05ff1b9eu},
               {"rose_plain", 0x384715c2u},
               {"rose", 0x384715c2u},
               {"logo", 0xdcffd3e6u},
               {"logo_rows16", 0xdcffd3e6u},
               {"rose_lambda4", 0x43f61d6cu},
               {"rose_deblock", 0x8b8ce6d9u},
               {"rose_lambda4_deblock", 0x1d81ca7au},
               {"rose_restore", 0x670deb10u},
               {"rose_lambda4_rows8_restore", 0x816c86a3u},
               {"logo_restore", 0x399426b2u}};
  for (const auto& c : cases) {
    for (const char* jobs : {"1", "3"}) {
      SCOPED_TRACE(std::string(c.stream) + ", --jobs " + jobs);
      // A stream does not carry its codebook, so decompress is given the golden one the streams
      // were made with.
      const ProcessResult r = Cbtool(
          dir, {"decompress", source + "/tests/tool/streams/" + c.stream + ".cbix",
                source + "/tests/golden/logo800_0.05_0.1.cod", "--jobs", jobs, "-o", "out.pgm"});
      ASSERT_EQ(r.exit_status, 0) << r.err;
      const std::string pgm = dir.Read("out.pgm");
      // Taken over the whole file, header included, so a wrong width or height fails as a wrong
      // pixel does.
      EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(pgm.data()), static_cast<uInt>(pgm.size())),
                c.crc);
    }
  }
}

// A slice found damaged while the picture's first rows are already
// written (slice 14 of 15 gives its last byte to slice 15: it decodes
// short) is refused as one found before any: one line, status 1, the
// picture there before untouched, nothing left behind.
TEST(CbtoolTest, ADamagedSliceLeavesThePictureThereBefore) {
  ScratchDir dir;
  const std::string source = CBGEN_SOURCE_DIR;
  // A copy in memory; the kept file itself is not changed.
  std::string stream = ReadFileBytes(source + "/tests/tool/streams/logo_rows16.cbix");
  // Adds change to the little-endian 32-bit number at a byte position. The bytes 2A 01 00 00 are
  // 298; with a change of -1 they become 29 01 00 00. Reading goes from the highest byte down,
  // writing from the lowest up.
  auto field = [&](std::size_t at, int change) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(stream[at + i]);
    v = static_cast<std::uint32_t>(static_cast<int>(v) + change);
    for (int i = 0; i < 4; ++i) stream[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
  };
  constexpr std::size_t kTable = 35;  // the slice table: offset and length, 4 bytes each
  // Slice 14 is entry 13, whose length stands at 35 + 8 * 13 + 4 = 143. One byte goes from it to
  // slice 15, whose offset moves down by one and whose length grows by one, so the slices still
  // meet and the total is unchanged.
  field(kTable + 8 * 13 + 4, -1);
  field(kTable + 8 * 14, -1);
  field(kTable + 8 * 14 + 4, 1);
  // The stream ends in the CRC-32 of everything before it, lowest byte first. It must be worked
  // out again: with the old one the stream would be refused for its checksum and no slice would be
  // decoded.
  const std::size_t end = stream.size() - 4;
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(stream.data()), static_cast<uInt>(end)));
  for (int i = 0; i < 4; ++i) stream[end + i] = static_cast<char>(crc >> (8 * i) & 0xFF);
  dir.Write("damaged.cbix", stream);
  // The ending picks the kind of picture written, so both kinds are checked for putting nothing in
  // place of the old file.
  for (const char* out : {"out.pgm", "out.png"}) {
    for (const char* jobs : {"1", "4"}) {
      SCOPED_TRACE(std::string(out) + ", --jobs " + jobs);
      // Written again in each round, so one round's damage cannot hide behind another's.
      dir.Write(out, "before");
      const ProcessResult r =
          Cbtool(dir, {"decompress", "damaged.cbix", source + "/tests/golden/logo800_0.05_0.1.cod",
                       "--jobs", jobs, "-o", out});
      EXPECT_EQ(r.exit_status, 1);
      // rfind from position 0 can match only at the start, so this asks whether the line begins
      // with the text.
      EXPECT_EQ(r.err.rfind("cbtool: damaged.cbix: damaged", 0), 0u) << r.err;
      // The same slice must be named with one thread and with four.
      EXPECT_NE(r.err.find("(slice 14 of 15)\n"), std::string::npos) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_EQ(dir.Read(out), "before");
      // A name starting with a dot is taken as a temporary file that was not removed.
      for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(e.path().filename().string()[0], '.') << "left behind: " << e.path();
    }
  }
}

// JPEG's rows: bpp and psnr8 going up with the quality, and pooled over a
// set as eval pools (a set of one picture twice gives that picture's).
TEST(CbtoolTest, JpegGivesARowAQualityPooledAsEvalPools) {
  ScratchDir dir;
  const ProcessResult one =
      Cbtool(dir, {"jpeg", kRose, "--quality", "20, 50,95", "--csv", "j.csv"});
  ASSERT_EQ(one.exit_status, 0) << one.err;
  const std::string csv = dir.Read("j.csv");
  std::vector<std::vector<double>> rows;
  // The first character after the heading; the heading is checked as the text before it.
  std::size_t at = csv.find('\n') + 1;
  EXPECT_EQ(csv.substr(0, at), "quality,bpp,psnr8\n");
  while (at < csv.size()) {
    const std::size_t end = csv.find('\n', at);
    std::vector<double> row;
    std::size_t from = at;
    // stod reports how many characters it used, and the one after them is the comma, or the line
    // end after the third number.
    for (int i = 0; i < 3; ++i) {
      std::size_t used = 0;
      row.push_back(std::stod(csv.substr(from), &used));
      from += used + 1;
    }
    rows.push_back(row);
    at = end + 1;
  }
  ASSERT_EQ(rows.size(), 3u);
  const double qualities[] = {20, 50, 95};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i][0], qualities[i]);
    if (i > 0) {
      // The rows are in the order of the list, which rises, so each must cost more bits than the
      // one before and come closer to the picture.
      EXPECT_GT(rows[i][1], rows[i - 1][1]);
      EXPECT_GT(rows[i][2], rows[i - 1][2]);
    }
  }
  EXPECT_GT(rows[0][2], 25.0);  // a JPEG at 20 is no noise
  const ProcessResult twice = Cbtool(dir, {"jpeg", kRose, kRose, "--quality", "20,50,95"});
  // Twice the bits over twice the pixels is the same rate. The list is also written without its
  // space this time, and the text must still be the same.
  EXPECT_EQ(twice.out, one.out);
  // JPEG's line on a sweep's plot.
  const ProcessResult sweep = Cbtool(dir, {"sweep", kRose, "--alfa", "0.05", "--r0", "0.1,0.2",
                                           "--jpeg", "50,90", "--plot", "rd.png"});
  EXPECT_EQ(sweep.exit_status, 0) << sweep.err;
  // The plot is checked for being there, not for what it shows.
  EXPECT_TRUE(dir.Exists("rd.png"));
}

// A sweep on cbgen's screen from a folder without the driver file reads
// the one beside cbtool (the build tree's copy).
TEST(CbtoolTest, SweepFindsTheDriverFileBesideTheBinary) {
  // The same command in two folders that differ in the driver file alone; the first run is the
  // measure for the second.
  ScratchDir with(/*with_driver=*/true), without(/*with_driver=*/false);
  const std::vector<std::string> args = {"sweep", kRose, "--alfa", "0.05", "--r0", "0.1"};
  const ProcessResult a = Cbtool(with, args), b = Cbtool(without, args);
  ASSERT_EQ(a.exit_status, 0) << a.err;
  EXPECT_EQ(b.exit_status, 0) << b.err;
  EXPECT_EQ(b.out, a.out);
}

// cbtool jpeg against libjpeg-turbo's own tools on the same grey picture:
// cjpeg -baseline at each quality, djpeg back, the bits and psnr8 worked
// out here.
TEST(CbtoolTest, JpegIsLibjpegTurbosOwnCjpegAndDjpeg) {
  if (!HasTool("cjpeg") || !HasTool("djpeg")) GTEST_SKIP() << "libjpeg-turbo-progs is missing";
  ScratchDir dir;
  GreyPicture picture;
  ASSERT_TRUE(IsOk(ReadPicture(kRose, &picture)));
  {
    // Closed at the end of its braces, so the whole file is on disk before cjpeg opens it.
    std::ofstream pgm(dir.File("g.pgm"), std::ios::binary);
    pgm << "P5\n" << picture.width << " " << picture.height << "\n255\n";
    pgm.write(reinterpret_cast<const char*>(picture.grey8.data()),
              static_cast<std::streamsize>(picture.grey8.size()));
  }
  const ProcessResult r = Cbtool(dir, {"jpeg", kRose, "--quality", "10,50,90", "--csv", "j.csv"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::istringstream csv(dir.Read("j.csv"));
  std::string line;
  // Skips the heading. After it the rows must come in the order of the qualities asked for, since
  // the loop reads one line for each.
  std::getline(csv, line);
  const double pixels = static_cast<double>(picture.width) * picture.height;
  for (const int quality : {10, 50, 90}) {
    SCOPED_TRACE(quality);
    ASSERT_TRUE(std::getline(csv, line));
    int q = 0;
    double bpp = 0, psnr8 = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d,%lf,%lf", &q, &bpp, &psnr8), 3) << line;
    EXPECT_EQ(q, quality);
    const std::string run = "cd " + dir.path() + " && cjpeg -quality " + std::to_string(quality) +
                            " -baseline g.pgm > q.jpg && djpeg -pnm q.jpg > d.pgm";
    ASSERT_EQ(std::system(run.c_str()), 0);
    const std::string jpeg = dir.Read("q.jpg"), decoded = dir.Read("d.pgm");
    ASSERT_GE(decoded.size(), picture.grey8.size());
    // The pixels are the file's last bytes, one each, so the header's length need not be known.
    // The check above keeps the subtraction from going below zero.
    const std::string levels = decoded.substr(decoded.size() - picture.grey8.size());
    double squared = 0;
    for (std::size_t i = 0; i < levels.size(); ++i) {
      // A plain char may be negative from 128 up, which would turn bright pixels into huge errors.
      const double e =
          static_cast<double>(static_cast<unsigned char>(levels[i])) - picture.grey8[i];
      squared += e * e;
    }
    const double want_bpp = 8.0 * static_cast<double>(jpeg.size()) / pixels;
    // The rate may be off by 1.5 percent and psnr8 by 0.02, so this test does not ask for
    // identical files.
    EXPECT_NEAR(bpp, want_bpp, 0.015 * want_bpp);
    EXPECT_NEAR(psnr8, 10 * std::log10(255.0 * 255.0 / (squared / pixels)), 0.02);
  }
}

// Two values of alfa and three of R0, since 0.1:0.3:3 stands for 0.1, 0.2 and 0.3, make six pairs.
// The codebook kept for each is compared with a run of cbgen given the same two answers as text.
TEST(CbtoolTest, SweepKeepsCbgensOwnCodebooks) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.File("kept"));
  const ProcessResult r =
      Cbtool(dir, {"sweep", kRose, "--alfa", "0.05,0.5", "--r0", "0.1:0.3:3", "--keep", "kept",
                   "--csv", "s.csv", "--plot", "rd.svg", "--jobs", "3", "--baseline"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  for (const char* alfa : {"0.05", "0.5"}) {
    for (const char* R0 : {"0.1", "0.2", "0.3"}) {
      SCOPED_TRACE(std::string(alfa) + " " + R0);
      // The kept file's name is made of the values as written. cbgen writes its own codebook as
      // teste.cod in the folder above, so it cannot touch the kept ones.
      EXPECT_TRUE(dir.Read(std::string("kept/") + alfa + "_" + R0 + ".cod") ==
                  CbgenCodebook(dir, kRose, alfa, R0));
    }
  }
  EXPECT_NE(dir.Read("rd.svg").find("<svg"), std::string::npos);
  // Each row's figures are eval's of the codebooks kept for it.
  const std::string csv = dir.Read("s.csv");
  ASSERT_EQ(csv.substr(0, csv.find('\n')),
            "alfa,R0,status,neurons,used,mse,psnr,psnr8,bpp_fixed,bpp_entropy,bpp_coded,ssim,"
            "ms_ssim,kmeans_psnr,kmeans_psnr8,kmeans_ssim,kmeans_ms_ssim,kmeans_bpp_fixed,"
            "kmeans_bpp_entropy,kmeans_bpp_coded");
  // The CSV's form of a figure. Comparing texts made the same way avoids choosing a tolerance.
  auto four_places = [](double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", v);
    return std::string(text);
  };
  // Counted so that an empty table, for which the loop checks nothing, does not pass.
  int rows = 0;
  const std::vector<std::vector<std::string>> table = CsvRows(csv);
  for (std::size_t i = 1; i < table.size(); ++i) {
    const std::vector<std::string>& cells = table[i];
    ASSERT_EQ(cells.size(), 20u);
    SCOPED_TRACE(cells[0] + " " + cells[1]);
    ++rows;
    // The name is built from the row's own cells, so they must hold the values exactly as they
    // were given: "0.1", not "0.1000".
    const std::string kept = "kept/" + cells[0] + "_" + cells[1] + ".cod";
    const ProcessResult e = Cbtool(dir, {"eval", kRose, kept, "--json"});
    ASSERT_EQ(e.exit_status, 0) << e.err;
    const nlohmann::json j = nlohmann::json::parse(e.out);
    EXPECT_EQ(cells[3], std::to_string(j["neurons"].get<int>()));
    EXPECT_EQ(cells[4], std::to_string(j["used"].get<int>()));
    // In the order of the columns from the sixth on; the JSON is looked up by key, so its order
    // does not matter.
    const char* const keys[] = {"mse",         "psnr",      "psnr8", "bpp_fixed",
                                "bpp_entropy", "bpp_coded", "ssim",  "ms_ssim"};
    for (std::size_t i = 0; i < 8; ++i) {
      EXPECT_EQ(cells[5 + i], four_places(j[keys[i]].get<double>())) << keys[i];
    }
    // The baseline has as many neurons as the pair's codebook and is named by that number, so
    // pairs of equal size share one file.
    const ProcessResult k =
        Cbtool(dir, {"eval", kRose, "kept/kmeans_" + cells[3] + ".cod", "--json"});
    ASSERT_EQ(k.exit_status, 0) << k.err;
    const nlohmann::json kj = nlohmann::json::parse(k.out);
    // Another order than the group above: the similarities come before the rates, and there is no
    // mse. These columns start at index 13.
    const char* const kmeans[] = {"psnr",      "psnr8",       "ssim",     "ms_ssim",
                                  "bpp_fixed", "bpp_entropy", "bpp_coded"};
    for (std::size_t i = 0; i < 7; ++i) {
      EXPECT_EQ(cells[13 + i], four_places(kj[kmeans[i]].get<double>())) << kmeans[i];
    }
  }
  // 2 values of alfa x 3 of R0.
  EXPECT_EQ(rows, 6);
  // One thread or three: the same table.
  const ProcessResult one = Cbtool(dir, {"sweep", kRose, "--alfa", "0.05,0.5", "--r0", "0.1:0.3:3",
                                         "--baseline", "--csv", "one.csv", "--jobs", "1"});
  ASSERT_EQ(one.exit_status, 0) << one.err;
  // This run has neither --keep nor --plot, so those may not change what is printed either.
  EXPECT_EQ(one.out, r.out);
  EXPECT_EQ(dir.Read("one.csv"), csv);
}

// With weights of the rate, each pair's row is followed by one row a
// weight, each the figures eval --lambda gives of the codebook at that
// weight: the pair's own, or (with --refine) the one refined at that weight
// and kept as ALFA_R0_lambda_L.cod.
TEST(CbtoolTest, SweepRowsAtEachLambdaAreEvalsOfTheirCodebooks) {
  // With --refine the rows of a weight belong to another codebook, and the table has more columns.
  // The same checks run over both forms, each in a fresh folder.
  for (const bool refined : {false, true}) {
    SCOPED_TRACE(refined ? "refined at each weight" : "the pairs' own codebooks");
    ScratchDir dir;
    std::filesystem::create_directory(dir.File("kept"));
    std::vector<std::string> args = {"sweep",    kRose,    "--alfa", "0.05", "--r0",  "0.1,0.2",
                                     "--lambda", "0,3,12", "--keep", "kept", "--csv", "s.csv",
                                     "--plot",   "rd.svg", "--jobs", "2"};
    if (refined) args.insert(args.end(), {"--refine", "2"});
    const ProcessResult r = Cbtool(dir, args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::vector<std::vector<std::string>> rows = CsvRows(dir.Read("s.csv"));
    // The heading, then for each of two pairs its own row and one for each of three weights: 1 + 2
    // * 4 = 9.
    ASSERT_EQ(rows.size(), 1u + 2 * 4);
    EXPECT_EQ(rows[0].back(), "lambda");
    const std::size_t columns = rows[0].size();
    // Thirteen columns up to ms_ssim and lambda last make 14; --refine puts seven more between
    // them.
    EXPECT_EQ(columns, refined ? 21u : 14u);
    // The empty text stands for the pair's own row, which has no weight and comes first in its
    // group of four.
    const char* const lambdas[] = {"", "0", "3", "12"};
    for (std::size_t i = 1; i < rows.size(); ++i) {
      const std::vector<std::string>& cells = rows[i];
      ASSERT_EQ(cells.size(), columns);
      EXPECT_EQ(cells[0], "0.05");
      EXPECT_EQ(cells[1], i <= 4 ? "0.1" : "0.2");
      // Rows count from 1 because of the heading: row 6 gives (6 - 1) % 4 = 1, the weight "0" of
      // the second pair.
      const std::string lambda = lambdas[(i - 1) % 4];
      SCOPED_TRACE(cells[1] + " at " + lambda);
      EXPECT_EQ(cells.back(), lambda);
      if (lambda.empty()) continue;  // the pair's own row, checked elsewhere
      // The added columns describe the pair and are blank in a weight's row. With 14 columns the
      // loop does not run, as 13 + 1 < 14 is false.
      for (std::size_t c = 13; c + 1 < columns; ++c) EXPECT_EQ(cells[c], "") << c;
      // Unrefined, the three weights of a pair read one file, kept/0.05_0.1.cod; refined, each has
      // its own, such as kept/0.05_0.1_lambda_3.cod.
      const std::string kept =
          "kept/0.05_" + cells[1] + (refined ? "_lambda_" + lambda : "") + ".cod";
      ASSERT_TRUE(dir.Exists(kept));
      // eval gets the row's own lambda. At another weight it could choose other neurons for the
      // blocks and give other figures.
      const ProcessResult e = Cbtool(dir, {"eval", kRose, kept, "--lambda", lambda, "--json"});
      ASSERT_EQ(e.exit_status, 0) << e.err;
      const nlohmann::json j = nlohmann::json::parse(e.out);
      EXPECT_EQ(cells[3], std::to_string(j["neurons"].get<int>()));
      EXPECT_EQ(cells[4], std::to_string(j["used"].get<int>()));
      const char* const keys[] = {"mse",         "psnr",      "psnr8", "bpp_fixed",
                                  "bpp_entropy", "bpp_coded", "ssim",  "ms_ssim"};
      for (std::size_t k = 0; k < 8; ++k) {
        char text[32];
        std::snprintf(text, sizeof text, "%.4f", j[keys[k]].get<double>());
        EXPECT_EQ(cells[5 + k], text) << keys[k];
      }
    }
    EXPECT_NE(dir.Read("rd.svg").find("<svg"), std::string::npos);
    // No codebook refined at a weight is kept without --refine.
    EXPECT_EQ(dir.Exists("kept/0.05_0.1_lambda_3.cod"), refined);
  }
}

// A kept codebook that cannot be written: found before any work when its
// name is known from the lists, else found after it; either way the sweep
// ends with one line and status 1, shows no table, and leaves the keep
// folder as it was (a file that was there keeps its bytes).
TEST(CbtoolTest, ASweepThatCannotKeepEverythingKeepsNothing) {
  const struct {
    // The first case can be found from the lists of alfa and R0; the second cannot, since a
    // baseline's name holds a neuron count that training decides.
    const char* name;
    const char* folder;  // a folder standing where a kept codebook goes
  } cases[] = {
      {"a pair's codebook, known before the work", "0.05_0.2.cod"},
      {"a baseline's codebook, named by its size once trained", "kmeans_7.cod"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    // Makes the keep folder and, inside it, the folder that stands in the way.
    std::filesystem::create_directories(dir.File(std::string("kept/") + c.folder));
    // A codebook of an earlier sweep under a name this sweep also writes: it must survive, not
    // merely be absent afterwards.
    dir.Write("kept/0.05_0.1.cod", "previous");
    dir.Write("s.csv", "old table");
    const ProcessResult r =
        Cbtool(dir, {"sweep", kRose, "--alfa", "0.05", "--r0", "0.1,0.2", "--keep", "kept",
                     "--baseline", "--csv", "s.csv", "--plot", "rd.svg"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, std::string("cbtool: kept/") + c.folder + ": Is a directory\n");
    EXPECT_EQ(r.out, "") << "no table";
    std::vector<std::string> left;
    // A folder's entries come in no set order, so the names are sorted before they are compared.
    for (const auto& e : std::filesystem::directory_iterator(dir.File("kept"))) {
      left.push_back(e.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    // The second name is the folder in the way. A codebook or baseline of the failed sweep would
    // be a third entry.
    EXPECT_EQ(left, (std::vector<std::string>{"0.05_0.1.cod", c.folder}));
    EXPECT_EQ(dir.Read("kept/0.05_0.1.cod"), "previous");
    EXPECT_EQ(dir.Read("s.csv"), "old table");
    EXPECT_FALSE(dir.Exists("rd.svg"));
  }
  // The rose's two codebooks at these answers, for the case above.
  ScratchDir dir;
  // Checks what the second case above rests on: at R0 0.2 the codebook has 7 neurons, 2 + 20 * 7 =
  // 142 bytes, so its baseline is kmeans_7.cod. Were training to give another count, the folder
  // there would block nothing.
  std::filesystem::create_directory(dir.File("kept"));
  ASSERT_EQ(Cbtool(dir, {"sweep", kRose, "--alfa", "0.05", "--r0", "0.1,0.2", "--keep", "kept",
                         "--baseline"})
                .exit_status,
            0);
  EXPECT_EQ(dir.Read("kept/0.05_0.2.cod").size(), 2u + 20 * 7);
  EXPECT_TRUE(dir.Exists("kept/kmeans_7.cod"));
}

// A file the sweep would write over but may not read could not be put
// back were the sweep to fail: it is refused, before any work when its
// name is known from the lists, else before the first write over it (the
// files written until then put back), and stays as it was. Run as a user
// other than root, whom no mode keeps from reading a file.
TEST(CbtoolTest, ASweepWritesOverNoFileItCouldNotPutBack) {
  const struct {
    const char* name;
    const char* unreadable;  // mode 0200, an earlier codebook in it
    // In the first case this would be a second error, met only after training. The message
    // expected names the unreadable file, so it shows that file was found first.
    const char* folder;      // a folder standing where a kept codebook goes
  } cases[] = {
      {"a pair's codebook, known before the work", "0.05_0.1.cod", "kmeans_7.cod"},
      {"a baseline's codebook, named by its size once trained", "kmeans_7.cod", nullptr},
  };
  const bool root = getuid() == 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::vector<std::string> argv = {CbtoolPath()};
    if (root) {
      // The program and the picture where that other user may read them.
      chmod(dir.path().c_str(), 0777);
      // A copy in the scratch folder, because the build folder may be closed to the user cbtool
      // runs as.
      dir.Write("cbtool", ReadFileBytes(CbtoolPath()));
      chmod(dir.File("cbtool").c_str(), 0755);
      // Starts cbtool under user and group 65534 with no further groups, so that the file's mode
      // applies to it.
      argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
              dir.File("cbtool")};
    }
    dir.Write("rose.gif", ReadFileBytes(kRose));
    std::filesystem::create_directory(dir.File("kept"));
    // The other user must be able to create files here; otherwise the sweep would fail for that
    // reason and not for the one under test.
    chmod(dir.File("kept").c_str(), 0777);
    // Any bytes would do for the earlier codebook. The driver file is at hand, and comparing it
    // whole afterwards shows a change anywhere in it.
    const std::string earlier = dir.Read("SVGA256.DRV");
    for (const char* name : {"0.05_0.1.cod", "kmeans_7.cod"}) {
      if (c.folder != nullptr && std::string(name) == c.folder) {
        std::filesystem::create_directory(dir.File(std::string("kept/") + name));
        continue;
      }
      const std::string file = dir.File(std::string("kept/") + name);
      dir.Write(std::string("kept/") + name,
                name == std::string(c.unreadable) ? earlier : "previous");
      if (root) {
        // The file must belong to the user running cbtool: mode 0200 then lets that user write but
        // not read. Owned by root it could not be written either, which is another failure.
        ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
      }
      chmod(file.c_str(), name == std::string(c.unreadable) ? 0200 : 0644);
    }
    argv.insert(argv.end(), {"sweep", "rose.gif", "--alfa", "0.05", "--r0", "0.1,0.2", "--keep",
                             "kept", "--baseline", "--csv", "s.csv"});
    // RunHeadless and not Cbtool, as argv already holds the program and, for root, the setpriv
    // command in front of it.
    const ProcessResult r = RunHeadless(argv, dir.path(), "");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, std::string("cbtool: kept/") + c.unreadable +
                         ": cannot be read, so it could not be put back\n");
    EXPECT_EQ(r.out, "") << "no table";
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.File("kept")))
      left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"0.05_0.1.cod", "kmeans_7.cod"}));
    struct stat st;
    ASSERT_EQ(stat(dir.File(std::string("kept/") + c.unreadable).c_str(), &st), 0);
    // The mode must be as set before, so a file swapped for a new one with ordinary permissions is
    // noticed.
    EXPECT_EQ(st.st_mode & 07777, 0200u);
    // Without root this process cannot read the file either, so its mode is opened up once it has
    // been checked.
    chmod(dir.File(std::string("kept/") + c.unreadable).c_str(), 0600);
    EXPECT_EQ(dir.Read(std::string("kept/") + c.unreadable), earlier);
    // In the second case the pair's codebook is an ordinary file that may be written before the
    // baseline's name is known, so this checks that it was put back.
    if (c.folder == nullptr) {
      EXPECT_EQ(dir.Read("kept/0.05_0.1.cod"), "previous");
    }
    EXPECT_FALSE(dir.Exists("s.csv"));
  }
}

// Under a process limit that lets no thread start, every subcommand gives
// the bytes it gives without one (or one line and status 1), never an
// abort inside a library.
TEST(CbtoolTest, NoThreadToBeHadChangesNoSubcommand) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Skipping here means the rest of the body never runs in such a build.
  GTEST_SKIP() << "the sanitizers need threads of their own at the end of the run";
#endif
  if (getuid() != 0) GTEST_SKIP() << "needs root, to run cbtool as another user under a limit";
  // The program, the driver file and the pictures where that other user
  // may read them (the build folder may lie in root's own home).
  ScratchDir dir;
  chmod(dir.path().c_str(), 0777);
  // Its modules beside it, where it looks first.
  for (const char* file : {"cbtool", "libcbgen_anchor.so", "libcbgen_drawing.so"}) {
    dir.Write(file, ReadFileBytes(std::string(CBGEN_BINARY_DIR) + "/" + file));
    chmod(dir.File(file).c_str(), 0755);
  }
  dir.Write("rose.gif", ReadFileBytes(kRose));
  dir.Write("logo.gif", ReadFileBytes(CBGEN_SOURCE_DIR "/samples/logo.gif"));
  // The codebook and the map that later cases read are made first, with no limit, so every case
  // starts from the same inputs.
  ASSERT_EQ(Cbtool(dir, {"train", "rose.gif", "--alfa", "0.05", "--r0", "0.1", "-o", "in.cod"})
                .exit_status,
            0);
  ASSERT_EQ(Cbtool(dir, {"encode", "rose.gif", "in.cod", "-o", "in.png"}).exit_status, 0);
  const struct {
    std::vector<std::string> args;
    // Null for a subcommand that prints its result; then the comparison of standard output does
    // the work.
    const char* output;  // the file it writes, if any
  } cases[] = {
      {{"info", "in.cod", "--neurons"}, nullptr},
      {{"sheet", "in.cod", "-o", "out.png"}, "out.png"},
      {{"encode", "logo.gif", "in.cod", "-o", "out.png"}, "out.png"},
      {{"decode", "in.cod", "in.png", "-o", "out.png"}, "out.png"},
      {{"eval", "rose.gif", "logo.gif", "in.cod", "--per-picture"}, nullptr},
      {{"train", "rose.gif", "logo.gif", "--alfa", "0.05", "--r0", "0.1", "-o", "out.cod"},
       "out.cod"},
      {{"train", "rose.gif", "--alfa", "0.05", "--neurons", "20", "-o", "out.cod"}, "out.cod"},
      {{"refine", "in.cod", "rose.gif", "logo.gif", "-o", "out.cod"}, "out.cod"},
      {{"sweep", "rose.gif", "--alfa", "0.05", "--r0", "0.1,0.2", "--baseline", "--refine", "2",
        "--csv", "out.csv"},
       "out.csv"},
      // A k-means of 132 neurons, on threads.
      {{"sweep", "--set", "logo.gif", "--test", "rose.gif", "--alfa", "0.05", "--r0", "0.15",
        "--baseline", "--csv", "out.csv", "--jobs", "2"},
       "out.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    std::vector<std::string> argv = {dir.File("cbtool")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Outputs of the case before, which this run could otherwise seem to have written.
    for (const char* out : {"out.png", "out.cod", "out.csv"})
      std::filesystem::remove(dir.File(out));
    // The measure for the limited run: the same copy of the program and the same arguments,
    // without the limit.
    const ProcessResult free_run = RunHeadless(argv, dir.path(), "");
    ASSERT_EQ(free_run.exit_status, 0) << free_run.err;
    const std::string want = c.output ? dir.Read(c.output) : "";
    // Removed so that the file compared below can come from the limited run alone.
    if (c.output) std::filesystem::remove(dir.File(c.output));
    // Root is not held to the process limit, so cbtool runs as nobody.
    std::vector<std::string> limited = {"/usr/bin/setpriv", "--reuid=65534",    "--regid=65534",
                                        "--clear-groups",   "/usr/bin/prlimit", "--nproc=1"};
    // The wrappers run from left to right: the user is changed, then the limit set, then cbtool
    // started. The limit counts threads as well as processes, so cbtool's first thread already
    // uses it up.
    limited.insert(limited.end(), argv.begin(), argv.end());
    const ProcessResult r = RunHeadless(limited, dir.path(), "");
    // A signal means the process was killed, as an abort does. It has no place among the two
    // endings accepted below.
    ASSERT_EQ(r.signal, 0) << r.err;
    // Giving up is accepted when it is done as for other errors: one line starting with the
    // program's name, and no output file.
    if (r.exit_status == 1) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_EQ(r.err.rfind("cbtool: ", 0), 0u) << r.err;
      if (c.output) {
        EXPECT_FALSE(dir.Exists(c.output));
      }
      continue;
    }
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, free_run.out);
    // Standard error is compared too, so falling back to one thread may not add a warning.
    EXPECT_EQ(r.err, free_run.err);
    if (c.output) {
      EXPECT_TRUE(dir.Read(c.output) == want) << c.output;
    }
  }
}

// A pair whose table fills up does not end the sweep: its row says "full" and has empty figures,
// the exit status is 0, and the other pair is still worked out.
TEST(CbtoolTest, AFullTableIsARowOfTheSweep) {
  ScratchDir dir;
  const ProcessResult r = Cbtool(dir, {"sweep", std::string(CBGEN_SOURCE_DIR) + "/samples/logo.gif",
                                       "--alfa", "0.05", "--r0", "0.01,0.2", "--csv", "s.csv"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(dir.Read("s.csv").find("0.05,0.01,full,,"), std::string::npos) << dir.Read("s.csv");
}

TEST(CbtoolTest, TheBaselineIsTheSameEveryTime) {
  GreyPicture picture;
  ASSERT_TRUE(IsOk(ReadPicture(kRose, &picture)));
  const BlockTally tally = TallyOf(picture);
  // Two calls with the same arguments must give equal neurons, as the sweep's table has to come
  // out the same in every run.
  const std::vector<Neuron> a = KMeansCodebook(tally, 40, 1234, 0);
  ASSERT_EQ(a.size(), 40u);
  EXPECT_EQ(a, KMeansCodebook(tally, 40, 1234, 0));
  // 105 * 69 = 7,245 blocks, so 7,246 neurons are one too many, and the answer is an empty
  // codebook.
  EXPECT_TRUE(KMeansCodebook(tally, 105 * 69 + 1, 1234, 0).empty()) << "more neurons than blocks";
}

TEST(CbtoolTest, HelpAndVersion) {
  ScratchDir dir;
  const ProcessResult help = Cbtool(dir, {"--help"});
  EXPECT_EQ(help.exit_status, 0);
  // One word of the definitions; their whole text is checked in a later test.
  EXPECT_NE(help.out.find("bpp_entropy"), std::string::npos) << "the definitions";
  // Each subcommand's usage line names its arguments as they are given,
  // and each answers --version before asking for them.
  const struct {
    const char* sub;
    const char* arguments;
  } cases[] = {
      {"info", "CODEBOOK"},
      {"sheet", "CODEBOOK"},
      {"encode", "PICTURE CODEBOOK"},
      {"decode", "CODEBOOK MAP"},
      {"compress", "PICTURE CODEBOOK"},
      {"decompress", "FILE CODEBOOK"},
      {"eval", "PICTURE... CODEBOOK"},
      {"jpeg", "PICTURE..."},
      {"anchor", "PICTURE..."},
      {"compare", "PICTURE CODEBOOK"},
      {"train", "PICTURE..."},
      {"refine", "CODEBOOK PICTURE..."},
      {"sweep", "[PICTURE]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sub);
    const ProcessResult sub_help = Cbtool(dir, {c.sub, "--help"});
    EXPECT_EQ(sub_help.exit_status, 0);
    // The space in front and the line end behind pin the usage line's end: for eval it is " eval
    // [OPTIONS] PICTURE... CODEBOOK", with nothing after it.
    EXPECT_NE(sub_help.out.find(std::string(" ") + c.sub + " [OPTIONS] " + c.arguments + "\n"),
              std::string::npos)
        << sub_help.out;
    // No arguments are given, so a check for missing ones that came first would turn this into an
    // error.
    const ProcessResult version = Cbtool(dir, {c.sub, "--version"});
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.out, "cbtool 1.0.0\n");
  }
  EXPECT_EQ(Cbtool(dir, {"--version"}).out, "cbtool 1.0.0\n");
}

// Bad input: one line naming the thing and the reason, status 1, and the
// output file not there.
TEST(CbtoolTest, BadInputEndsWithOneLineAndNoOutput) {
  ScratchDir dir;
  const std::string good = CbgenCodebook(dir, kRose, "0.05", "0.1");
  dir.Write("good.cod", good);
  // One byte short, so the length is no longer 2 + 20 for each neuron.
  dir.Write("cut.cod", good.substr(0, good.size() - 1));
  ASSERT_EQ(Cbtool(dir, {"encode", kRose, "good.cod", "-o", "map.png"}).exit_status, 0);
  // A codebook of one neuron: the count 1, low byte first, and the first 20 bytes of neurons. The
  // length 2 is spelled out because the text would otherwise end at its zero byte. Indices of the
  // good codebook's map then run past it.
  dir.Write("one.cod", std::string("\x01\x00", 2) + good.substr(2, 20));
  ASSERT_EQ(Cbtool(dir, {"compress", kRose, "good.cod", "-o", "good.cbix"}).exit_status, 0);
  const std::string stream = dir.Read("good.cbix");
  std::string flipped = stream;
  // One bit changed and the checksum left as it was, so the CRC-32 no longer fits.
  flipped[30] = static_cast<char>(flipped[30] ^ 1);
  dir.Write("flipped.cbix", flipped);
  dir.Write("torn.cbix", stream.substr(0, stream.size() - 1));
  std::string other = good;
  // Byte 10 lies in the first neuron, bytes 2 to 21. The size stays the same, so a stream can tell
  // this codebook from its own by the contents alone.
  other[10] = static_cast<char>(other[10] ^ 1);
  dir.Write("other.cod", other);
  // Stands where a CSV should go. It can be neither written over nor counted as output that was
  // not there before.
  std::filesystem::create_directory(dir.File("folder.csv"));
  // A sweep of rose.gif at one pair, and `more`.
  auto Sweep = [](std::vector<std::string> more) {
    // A complete sweep on its own, so the options a case adds are what it is refused for.
    std::vector<std::string> args = {"sweep", kRose, "--alfa", "0.05", "--r0", "0.1"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const struct {
    const char* name;
    // The limit 28979 in some cases is one below the rose's 210 * 138 = 28,980 pixels, the closest
    // limit that still refuses it.
    std::vector<std::string> args;
    // A plain literal, so paths are joined to it from CBGEN_SOURCE_DIR when the test is compiled.
    // An entry without a line end leaves the rest of the line open.
    const char* message;  // the line's start
  } cases[] = {
      {"missing codebook",
       {"eval", kRose, "none.cod", "-o", "out.png"},
       "cbtool: none.cod: No such file or directory\n"},
      {"cut codebook", {"info", "cut.cod"}, "cbtool: cut.cod: is "},
      {"missing picture", {"eval", "none.gif", "good.cod"}, "cbtool: none.gif: "},
      {"damaged picture",
       {"eval", "cut.cod", "good.cod"},
       "cbtool: cut.cod: neither a GIF, PNG, JPEG, PGM, PPM nor PBM picture\n"},
      {"indices past N",
       {"decode", "one.cod", "map.png", "-o", "out.png"},
       "cbtool: map.png: index "},
      {"a picture, not an index map",
       {"decode", "good.cod", kRose, "-o", "out.png"},
       "cbtool: " CBGEN_SOURCE_DIR "/samples/rose.gif: is a GIF picture, not a PNG index map\n"},
      {"a map claiming a 2 GB chunk in 81 bytes",
       {"decode", "good.cod", kHugeChunk, "-o", "out.png"},
       "cbtool: " CBGEN_SOURCE_DIR "/tests/tool/maps/huge_text_chunk.png: damaged PNG file"},
      {"a stream with one byte changed",
       {"decompress", "flipped.cbix", "good.cod", "-o", "out.png"},
       "cbtool: flipped.cbix: damaged: its CRC-32 does not match its bytes\n"},
      {"a torn stream",
       {"decompress", "torn.cbix", "good.cod", "-o", "out.png"},
       "cbtool: torn.cbix: torn: "},
      {"a picture, not a stream",
       {"decompress", kRose, "good.cod", "-o", "out.png"},
       "cbtool: " CBGEN_SOURCE_DIR
       "/samples/rose.gif: is a GIF picture, not an index stream (no CBIX magic)\n"},
      {"a stream of another codebook's size",
       {"decompress", "good.cbix", "one.cod", "-o", "out.png"},
       "cbtool: good.cbix: coded with a codebook of "},
      {"a stream of another codebook of the same size",
       {"decompress", "good.cbix", "other.cod", "-o", "out.png"},
       "cbtool: good.cbix: coded with another codebook of "},
      {"a missing stream",
       {"decompress", "none.cbix", "good.cod", "-o", "out.png"},
       "cbtool: none.cbix: No such file or directory\n"},
      {"a matching of neither kind",
       {"encode", kRose, "good.cod", "--match", "l2", "-o", "l2.png"},
       "cbtool: --match: \"l2\" is no matching (dot or distance)\n"},
      {"compress, a matching in capitals",
       {"compress", kRose, "good.cod", "--match", "DOT", "-o", "s.cbix"},
       "cbtool: --match: \"DOT\" is no matching"},
      {"compress into no folder",
       {"compress", kRose, "good.cod", "-o", "no/such/s.cbix"},
       "cbtool: no/such/s.cbix: No such file or directory\n"},
      {"compress of a damaged picture",
       {"compress", "cut.cod", "good.cod", "-o", "s.cbix"},
       "cbtool: cut.cod: neither a GIF"},
      {"a JPEG quality past 100",
       {"jpeg", kRose, "--quality", "50,101", "--csv", "j.csv"},
       "cbtool: --quality: \"101\" is no quality"},
      {"JPEG's line with no plot", Sweep({"--jpeg", "50", "--csv", "s.csv"}),
       "cbtool: --jpeg: goes with --plot\n"},
      {"anchor with no qualities", Sweep({"--anchor", "webp", "--csv", "s.csv"}),
       "cbtool: --anchor: \"webp\" is no CODEC:QUALITIES (jpeg:20,50,80)\n"},
      {"anchor of no codec", Sweep({"--anchor", "png:10", "--csv", "s.csv"}),
       "cbtool: --anchor: \"png\" is no codec"},
      {"anchor past its codec's qualities", Sweep({"--anchor", "jxl:2", "--csv", "s.csv"}),
       "cbtool: --anchor: jxl has no quality 2"},
      {"psnr beside an anchor",
       Sweep({"--anchor", "webp:50", "--plot", "p.png", "--metric", "psnr"}),
       "cbtool: --metric: psnr is on the 64 levels"},
      {"list that does not parse",
       {"sweep", kRose, "--alfa", "0.1,,2", "--r0", "0.1"},
       "cbtool: --alfa: "},
      {"range that does not parse",
       {"sweep", kRose, "--alfa", "0.1", "--r0", "1:2:x"},
       "cbtool: --r0: "},
      {"unwritable output",
       {"encode", kRose, "good.cod", "-o", "no/such/map.png"},
       "cbtool: no/such/map.png: No such file or directory\n"},
      {"sheet of an unknown kind",
       {"sheet", "good.cod", "-o", "sheet.gif"},
       "cbtool: sheet.gif: name it .png, .svg or .pdf\n"},
      {"unknown subcommand",
       {"frobnicate"},
       "cbtool: 'frobnicate' is not a subcommand; the subcommands are info, sheet, encode, "
       "decode, compress, decompress, eval, jpeg, anchor, compare, train, refine, sweep"},
      {"a picture above the pixel limit",
       {"eval", kHugeGif, "good.cod", "-o", "out.png"},
       "cbtool: " CBGEN_SOURCE_DIR
       "/tests/regress/both_65535.gif: picture of 65535 x 65535 pixels, above the limit of "
       "268435456 pixels (--max-pixels raises it)\n"},
      {"a limit set lower",
       {"encode", kRose, "good.cod", "-o", "out.png", "--max-pixels", "28979"},
       "cbtool: " CBGEN_SOURCE_DIR
       "/samples/rose.gif: picture of 210 x 138 pixels, above the limit of 28979 pixels"},
      {"an unwritable CSV, found before the sweep", Sweep({"--csv", "no/such/s.csv"}),
       "cbtool: no/such/s.csv: No such file or directory\n"},
      {"an unwritable plot, found before the sweep", Sweep({"--plot", "no/such/rd.pdf"}),
       "cbtool: no/such/rd.pdf: No such file or directory\n"},
      {"eval's CSV a folder: no reconstruction either",
       {"eval", kRose, "good.cod", "-o", "out.png", "--csv", "folder.csv"},
       "cbtool: folder.csv: Is a directory\n"},
      {"a reconstruction of several pictures",
       {"eval", kRose, kRose, "good.cod", "-o", "out.png"},
       "cbtool: out.png: -o takes a set of one picture\n"},
      {"eval without a picture",
       {"eval", "good.cod"},
       "cbtool: eval: give one or more pictures, then the codebook\n"},
      {"a keep folder that is not there", Sweep({"--keep", "kept", "--csv", "out.csv"}),
       "cbtool: kept: no such folder\n"},
      {"a test set without a set",
       {"sweep", kRose, "--test", kRose, "--alfa", "0.05", "--r0", "0.1", "--csv", "out.csv"},
       "cbtool: --test: goes with --set\n"},
      {"a sweep of nothing",
       {"sweep", "--alfa", "0.05", "--r0", "0.1", "--csv", "out.csv"},
       "cbtool: sweep: give either a GIF picture or --set PICTURE...\n"},
      {"a sweep of a picture and a set",
       {"sweep", kRose, "--set", kRose, "--alfa", "0.05", "--r0", "0.1", "--csv", "out.csv"},
       "cbtool: sweep: give either a GIF picture or --set PICTURE...\n"},
      {"a negative weight of the rate", Sweep({"--lambda", "1,-2", "--csv", "out.csv"}),
       "cbtool: --lambda: \"-2\" is no lambda (a finite number, 0 or more)\n"},
      {"a weight of the rate that is no number", Sweep({"--lambda", "x", "--csv", "out.csv"}),
       "cbtool: --lambda: \"x\" is no lambda (a finite number, 0 or more)\n"},
      {"weights of the rate on a plot of another rate",
       Sweep({"--lambda", "2", "--plot", "rd.png", "--rate", "entropy"}),
       "cbtool: --lambda: its points are drawn at bpp_coded: give --rate coded\n"},
      {"refine of a missing codebook",
       {"refine", "none.cod", kRose, "-o", "out.cod"},
       "cbtool: none.cod: No such file or directory\n"},
      {"refine of a cut codebook",
       {"refine", "cut.cod", kRose, "-o", "out.cod"},
       "cbtool: cut.cod: is "},
      {"refine on a missing picture",
       {"refine", "good.cod", "none.gif", "-o", "out.cod"},
       "cbtool: none.gif: No such file or directory\n"},
      {"refine on a damaged picture",
       {"refine", "good.cod", "cut.cod", "-o", "out.cod"},
       "cbtool: cut.cod: neither a GIF, PNG, JPEG, PGM, PPM nor PBM picture\n"},
      {"refine on a picture above the limit",
       {"refine", "good.cod", kRose, "-o", "out.cod", "--max-pixels", "28979"},
       "cbtool: " CBGEN_SOURCE_DIR
       "/samples/rose.gif: picture of 210 x 138 pixels, above the limit of 28979 pixels "
       "(--max-pixels raises it)\n"},
      {"refine into a folder that is not there",
       {"refine", "good.cod", kRose, "-o", "no/such/out.cod"},
       "cbtool: no/such/out.cod: No such file or directory\n"},
      {"refine without a picture",
       {"refine", "good.cod", "-o", "out.cod"},
       "cbtool: PICTURE is required (see cbtool --help)\n"},
      {"refine with no count of iterations",
       {"refine", "good.cod", kRose, "-o", "out.cod", "--iterations", "-1"},
       "cbtool: --iterations: Value -1 not in range 0 to 100000 (see cbtool --help)\n"},
      {"an unwritable reconstruction, found before the figures",
       {"eval", kRose, "good.cod", "-o", "no/such/recon.png"},
       "cbtool: no/such/recon.png: No such file or directory\n"},
  };
  auto refused = [&](const std::vector<std::string>& args, const std::string& message) {
    // The files the command names as its outputs, and which of them
    // were there before (a folder in the way).
    std::vector<std::pair<std::string, bool>> outputs;
    // Starts at 1 because each step looks at the word before: an output's name is the word after
    // its option. For "-o out.png --csv folder.csv" the list is out.png, not there, and
    // folder.csv, there.
    for (std::size_t i = 1; i < args.size(); ++i) {
      const std::string& option = args[i - 1];
      if (option == "-o" || option == "--csv" || option == "--plot" || option == "--json")
        outputs.emplace_back(args[i], dir.Exists(args[i]));
    }
    const ProcessResult r = Cbtool(dir, args);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err.rfind(message, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // Nothing may be printed before the refusal, so outputs and options must be checked ahead of
    // the figures.
    EXPECT_EQ(r.out, "") << "no table, no figures: the work never started";
    // Compares with the state before and not with "absent", since folder.csv is there both before
    // and after.
    for (const auto& [output, there] : outputs) EXPECT_EQ(dir.Exists(output), there) << output;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      EXPECT_NE(e.path().filename().string()[0], '.') << "left behind: " << e.path();
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    refused(c.args, c.message);
  }
  // Every reader of a weight of the rate refuses the same texts alike.
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"compress", kRose, "good.cod", "-o", "s.cbix"},
        {"eval", kRose, "good.cod", "-o", "out.png"},
        {"refine", "good.cod", kRose, "-o", "out.cod"}}) {
    // Three commands with four texts each, twelve runs. "nan" and "inf" matter because an ordinary
    // number parser accepts both.
    for (const std::string lambda : {"-1", "nan", "inf", "two"}) {
      SCOPED_TRACE(command[0] + " --lambda " + lambda);
      // command is const and shared by the four texts, so each gets a copy to add to.
      std::vector<std::string> args = command;
      args.insert(args.end(), {"--lambda", lambda});
      refused(args,
              "cbtool: --lambda: \"" + lambda + "\" is no lambda (a finite number, 0 or more)\n");
    }
  }
}

// Pictures that once crashed cbtool (tests/tool/pictures/README.md): each
// is refused by every subcommand that reads a picture, in one line.
TEST(CbtoolTest, DamagedPicturesAreRefusedInOneLine) {
  ScratchDir dir;
  dir.Write("good.cod", CbgenCodebook(dir, kRose, "0.05", "0.1"));
  const std::string folder = std::string(CBGEN_SOURCE_DIR) + "/tests/tool/pictures/";
  const char* const pictures[] = {
      "header_cut_7.gif", "rose_cut_28.gif",  "rose_cut_80.gif",  "rose_cut_115.gif",
      "rose_cut_132.gif", "rose_cut_200.gif", "rose_cut_295.gif", "rose_cut_369.gif",
      "rose_cut_447.gif", "rose_cut_521.gif", "rose_cut_596.gif",
  };
  // Counts the GIF files in the folder, so one added there without a line in the table fails the
  // test instead of going unused.
  std::size_t listed = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    listed += e.path().extension() == ".gif" ? 1 : 0;
  }
  EXPECT_EQ(listed, std::size(pictures)) << "every crasher kept is a case here";
  for (const char* name : pictures) {
    const std::string path = folder + name;
    for (const char* sub : {"eval", "encode", "sweep"}) {
      SCOPED_TRACE(std::string(name) + " " + sub);
      std::vector<std::string> args = {sub, path};
      // sweep trains its own codebook, so it is given answers and a CSV; the other two take the
      // codebook and a picture to write.
      if (std::string(sub) == "sweep") {
        args.insert(args.end(), {"--alfa", "0.05", "--r0", "0.1", "--csv", "out.csv"});
      } else {
        args.insert(args.end(), {"good.cod", "-o", "out.png"});
      }
      const ProcessResult r = Cbtool(dir, args);
      EXPECT_EQ(r.exit_status, 1) << r.err;
      // The text stops at the bracket: the reason inside it differs from picture to picture.
      EXPECT_EQ(r.err.rfind("cbtool: " + path + ": damaged GIF file (", 0), 0u) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_FALSE(dir.Exists("out.png") || dir.Exists("out.csv"));
    }
  }
}

// Spaces around a list's values are no part of them: not in the kept
// files' names, not in the table.
TEST(CbtoolTest, ListValuesLoseTheSpacesAroundThem) {
  const struct {
    const char* list;
    // The texts are compared, not the numbers, because they go into file names and table cells. In
    // the range's case 0.2 is not in the input, so its text has to be made by the parser.
    std::vector<std::string> texts;
  } cases[] = {
      {"0.1, 0.2", {"0.1", "0.2"}},
      {" 0.05 ,0.1 ", {"0.05", "0.1"}},
      {"0.1 : 0.3 : 3", {"0.1", "0.2", "0.3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    std::vector<SweepValue> values;
    const Status s = ParseSweepList(c.list, &values);
    ASSERT_TRUE(s.ok()) << s.message();
    std::vector<std::string> texts;
    texts.reserve(values.size());
    for (const SweepValue& v : values) texts.push_back(v.text);
    EXPECT_EQ(texts, c.texts);
  }
  std::vector<SweepValue> values;
  // The part after the comma is a space alone, and nothing is left of it once the spaces are taken
  // off.
  EXPECT_EQ(ParseSweepList("0.1, ", &values).code(), StatusCode::kBadArgument)
      << "an empty value is still no number";
  // What cbgen's dialogue would read as another number is refused.
  for (const char* list : {"0x0.1p0", "0.1,0x10", "0.1:0x1p-1:3", "0.1 0.2"}) {
    // Spaces are dropped around a value, not inside it, so "0.1 0.2" is not two values. The
    // hexadecimal texts are refused although C's own number parsing would accept them.
    EXPECT_EQ(ParseSweepList(list, &values).code(), StatusCode::kBadArgument) << list;
  }
}

// A reader handed a folder, or a file of another kind, says what it is.
TEST(CbtoolTest, AFolderOrAFileOfAnotherKindIsNamed) {
  ScratchDir dir;
  dir.Write("good.cod", CbgenCodebook(dir, kRose, "0.05", "0.1"));
  ASSERT_EQ(Cbtool(dir, {"encode", kRose, "good.cod", "-o", "map.png"}).exit_status, 0);
  ASSERT_EQ(Cbtool(dir, {"compress", kRose, "good.cod", "-o", "good.cbix"}).exit_status, 0);
  std::filesystem::create_directory(dir.File("folder"));
  // A picture of a third kind, beside the GIF sample and the PNG map made above.
  const std::string jpeg = std::string(CBGEN_SOURCE_DIR) + "/tests/tool/pictures/rose.jpg";
  const struct {
    std::vector<std::string> args;
    // The whole line after "cbtool: ", without its line end. It is a string and not a literal
    // because some entries are built from kRose and jpeg, which are known only at run time.
    std::string message;
  } cases[] = {
      {{"info", "folder"}, "folder: is a folder"},
      {{"eval", "folder", "good.cod"}, "folder: is a folder"},
      {{"eval", kRose, "folder"}, "folder: is a folder"},
      {{"train", "@folder", "--alfa", "0.05", "--r0", "0.1", "-o", "out.cod"},
       "folder: is a folder"},
      {{"decompress", "folder", "good.cod", "-o", "out.png"}, "folder: is a folder"},
      {{"decode", "good.cod", "folder", "-o", "out.png"}, "folder: is a folder"},
      {{"decode", "good.cod", "good.cod", "-o", "out.png"},
       "good.cod: is a codebook, not a PNG index map"},
      {{"info", "map.png"}, "map.png: is a PNG picture, not a codebook"},
      {{"info", kRose}, kRose + ": is a GIF picture, not a codebook"},
      {{"info", jpeg}, jpeg + ": is a JPEG picture, not a codebook"},
      {{"info", "good.cbix"}, "good.cbix: is an index stream, not a codebook"},
      {{"decompress", "good.cod", "good.cod", "-o", "out.png"},
       "good.cod: is a codebook, not an index stream (no CBIX magic)"},
      {{"decompress", "map.png", "good.cod", "-o", "out.png"},
       "map.png: is a PNG picture, not an index stream (no CBIX magic)"},
      {{"eval", "good.cod", "good.cod"}, "good.cod: is a codebook, not a picture"},
      {{"eval", "good.cbix", "good.cod"}, "good.cbix: is an index stream, not a picture"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const ProcessResult r = Cbtool(dir, c.args);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "cbtool: " + c.message + "\n");
    // Covers the two output names the cases use.
    EXPECT_FALSE(dir.Exists("out.png") || dir.Exists("out.cod"));
  }
}

// Every list option reads its list by one rule: a comma separates values
// (one that looks like a decimal comma is refused, never split), each
// value is held as the subcommand using it holds it (on a set as train
// does), FROM:TO:COUNT gives two values or more, and none comes twice.
TEST(CbtoolTest, ListOptionsMeanWhatTheySay) {
  ScratchDir dir;
  // "1,1.0" is refused because values are compared as numbers, not as texts. The limits on alfa
  // and R0 are checked with --set, while a single picture takes alfa 1.5 further down.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"sweep", "--set", kRose, "--alfa", "0,05", "--r0", "0.1"},
       "cbtool: --alfa: \"0,05\" is two values here; write 0.05\n"},
      {{"sweep", kRose, "--alfa", "0.05", "--r0", "0,1"},
       "cbtool: --r0: \"0,1\" is two values here; write 0.1\n"},
      {{"sweep", "--set", kRose, "--alfa", "5", "--r0", "0.1"},
       "cbtool: --alfa: 5 is not a finite number in [0, 1]\n"},
      {{"sweep", "--set", kRose, "--alfa", "0.05", "--r0", "3"},
       "cbtool: --r0: 3 is not a finite number in [0, 2]\n"},
      {{"sweep", "--set", kRose, "--alfa", "0.05", "--r0", "0.1:0.3:1"},
       "cbtool: --r0: \"0.1:0.3:1\": COUNT must be a whole number 2 .. 10000 (one value is "
       "written alone)\n"},
      {{"sweep", kRose, "--alfa", "0.05", "--r0", "0.1,0.1"}, "cbtool: --r0: 0.1 is given twice\n"},
      {{"sweep", kRose, "--alfa", "0.05", "--r0", "0.1", "--lambda", "0,05"},
       "cbtool: --lambda: \"0,05\" is two values here; write 0.05\n"},
      {{"sweep", kRose, "--alfa", "0.05", "--r0", "0.1", "--lambda", "1,1.0"},
       "cbtool: --lambda: 1.0 is 1 again\n"},
      {{"sweep", kRose, "--alfa", "0.05", "--r0", "0.1", "--jpeg", "50,50", "--plot", "rd.png"},
       "cbtool: --jpeg: 50 is given twice\n"},
      {{"sweep", kRose, "--alfa", "0.05", "--r0", "0.1", "--anchor", "webp:10,0,10", "--plot",
        "rd.png"},
       "cbtool: --anchor: 10 is given twice\n"},
      {{"jpeg", kRose, "--quality", "10:90:1"},
       "cbtool: --quality: \"10:90:1\": COUNT must be a whole number 2 .. 10000 (one value is "
       "written alone)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const ProcessResult r = Cbtool(dir, c.args);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
  }
  // cbgen's own form takes what cbgen's dialogue takes.
  EXPECT_EQ(Cbtool(dir, {"sweep", kRose, "--alfa", "1.5", "--r0", "0.1"}).exit_status, 0);
  // Five values from 10 to 90, so the step is (90 - 10) / 4 = 20.
  const ProcessResult range = Cbtool(dir, {"jpeg", kRose, "--quality", "10:90:5"});
  ASSERT_EQ(range.exit_status, 0) << range.err;
  // Each line starts with its quality, and stoi stops at the first character that is no digit, so
  // the line's other cells need no parsing.
  std::vector<int> qualities;
  std::istringstream lines(range.out);
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) qualities.push_back(std::stoi(line));
  EXPECT_EQ(qualities, (std::vector<int>{10, 30, 50, 70, 90}));
}

// The CSV's numeric columns hold numbers or nothing; whether a pair has a
// codebook is its own column, and the terminal shows every column too.
TEST(CbtoolTest, TheSweepTableKeepsNumbersInNumericColumns) {
  ScratchDir dir;
  const ProcessResult r =
      Cbtool(dir, {"sweep", std::string(CBGEN_SOURCE_DIR) + "/samples/logo.gif", "--alfa", "0.05",
                   "--r0", "0.01,0.2", "--csv", "s.csv", "--baseline"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string csv = dir.Read("s.csv");
  const std::vector<std::vector<std::string>> rows = CsvRows(csv);
  const std::vector<std::string> header = {"alfa",
                                           "R0",
                                           "status",
                                           "neurons",
                                           "used",
                                           "mse",
                                           "psnr",
                                           "psnr8",
                                           "bpp_fixed",
                                           "bpp_entropy",
                                           "bpp_coded",
                                           "ssim",
                                           "ms_ssim",
                                           "kmeans_psnr",
                                           "kmeans_psnr8",
                                           "kmeans_ssim",
                                           "kmeans_ms_ssim",
                                           "kmeans_bpp_fixed",
                                           "kmeans_bpp_entropy",
                                           "kmeans_bpp_coded"};
  // The heading and two pairs: R0 0.01, which fills the table, and 0.2, which does not.
  ASSERT_EQ(rows.size(), 3u) << csv;
  EXPECT_EQ(rows[0], header);
  ASSERT_EQ(rows[1].size(), header.size());
  EXPECT_EQ(std::vector<std::string>(rows[1].begin(), rows[1].begin() + 3),
            (std::vector<std::string>{"0.05", "0.01", "full"}));
  // From the fourth column on the full pair has empty cells, its baseline's included. A word or a
  // 0 there would be read as a figure.
  for (std::size_t i = 3; i < rows[1].size(); ++i) EXPECT_EQ(rows[1][i], "") << header[i];
  ASSERT_EQ(rows[2].size(), header.size());
  EXPECT_EQ(rows[2][2], "ok");
  for (std::size_t i = 3; i < header.size(); ++i) {
    char* end = nullptr;
    std::strtod(rows[2][i].c_str(), &end);
    // The whole cell must be a number: strtod has to stop at its end. An empty cell is ruled out
    // apart, as strtod stops at the end of that one too.
    EXPECT_TRUE(!rows[2][i].empty() && *end == '\0') << header[i] << " " << rows[2][i];
  }
  for (const std::string& column : header) {
    EXPECT_NE(r.out.find(column), std::string::npos) << column << " on the terminal";
  }
}

// Counts for people have their thousands apart; CSV and JSON hold plain
// numbers. The per-picture table is as wide as its widest path: every
// line's columns end where the header's do.
TEST(CbtoolTest, TextCountsHaveThousandsApartAndTablesFitTheirPaths) {
  ScratchDir dir;
  CbgenCodebook(dir, kRose, "0.05", "0.1");
  const std::string long_name = "a_picture_named_well_past_the_old_width.gif";
  // Two copies of one picture under a long and a short name, so the rows hold the same figures and
  // differ in the width of the path alone.
  std::filesystem::copy_file(kRose, dir.File(long_name));
  std::filesystem::copy_file(kRose, dir.File("r.gif"));
  const ProcessResult text = Cbtool(dir, {"eval", long_name, "r.gif", "teste.cod"});
  ASSERT_EQ(text.exit_status, 0) << text.err;
  // Twice 105 * 69 = 7,245 blocks. The line ends on both sides pin the whole line, its spacing
  // included.
  EXPECT_NE(text.out.find("\nblocks       14,490\n"), std::string::npos) << text.out;
  const ProcessResult json = Cbtool(dir, {"eval", long_name, "r.gif", "teste.cod", "--json"});
  EXPECT_EQ(nlohmann::json::parse(json.out)["blocks"], 14490);
  const ProcessResult table =
      Cbtool(dir, {"eval", long_name, "r.gif", "teste.cod", "--per-picture", "--csv", "e.csv"});
  ASSERT_EQ(table.exit_status, 0) << table.err;
  // Row 3 is the pooled one, after the heading and two pictures; the count has no comma, which in
  // a CSV would start a new cell.
  EXPECT_EQ(CsvRows(dir.Read("e.csv"))[3][3], "14490");
  // The columns' ends: where a character is followed by a space or the
  // line's end.
  auto ends = [](const std::string& line) {
    // For "a  bc" the ends are 0 and 4. Columns set to the right share their ends when their
    // widths do not.
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] != ' ' && (i + 1 == line.size() || line[i + 1] == ' ')) at.push_back(i);
    }
    return at;
  };
  std::istringstream lines(table.out);
  std::string header, line;
  std::getline(lines, header);
  std::vector<std::size_t> want = ends(header);
  // The first column starts at the left, so its end moves with each path's length and is left out
  // of the comparison, here and for each line below.
  want.erase(want.begin());  // "picture", to the left
  int rows = 0;
  for (; std::getline(lines, line); ++rows) {
    std::vector<std::size_t> got = ends(line);
    got.erase(got.begin());
    EXPECT_EQ(got, want) << header << "\n" << line;
    // The first two lines are the pictures, the third the pooled one.
    EXPECT_NE(line.find(rows < 2 ? " 7,245 " : " 14,490 "), std::string::npos) << line;
  }
  // Makes sure the loop had lines to compare.
  EXPECT_EQ(rows, 3);
  const ProcessResult train = Cbtool(dir, {"train", kRose, "--alfa", "0.05", "--r0", "0.1"});
  ASSERT_EQ(train.exit_status, 0) << train.err;
  // train reports on standard error, so that is where its count is looked for.
  EXPECT_NE(train.err.find(" neurons from 7,245 blocks of 1 "), std::string::npos) << train.err;
}

TEST(CbtoolTest, FullTablesAreANoteNotPoints) {
  std::vector<SweepPair> pairs(5);
  const char* const radii[] = {"0.01", "0.02", "0.1", "0.03", "0.04"};
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    pairs[i].alfa.text = "0.05";
    pairs[i].R0.text = radii[i];
    // The third pair alone has a codebook; it must get no note and must not break the order of the
    // others.
    pairs[i].full = i != 2;
  }
  // Room for ten lines and four to write: each full pair has its own, in the order of pairs.
  EXPECT_EQ(FullTableNotes(pairs, 10),
            (std::vector<std::string>{
                "table full: alfa 0.05 at R0 0.01", "table full: alfa 0.05 at R0 0.02",
                "table full: alfa 0.05 at R0 0.03", "table full: alfa 0.05 at R0 0.04"}));
  // Three lines for four pairs: the last line is used for the count, so two are named and 4 - 2 =
  // 2 are left to it.
  EXPECT_EQ(FullTableNotes(pairs, 3),
            (std::vector<std::string>{"table full: alfa 0.05 at R0 0.01",
                                      "table full: alfa 0.05 at R0 0.02", "and 2 more pairs"}));
  ScratchDir dir;
  for (const char* name : {"rd.png", "rd.svg", "rd.pdf"}) {
    // Asks that a list made up mostly of full pairs can be drawn in each of the three formats; the
    // picture itself is not looked at.
    EXPECT_TRUE(IsOk(DrawRateDistortion(dir.File(name), pairs, Rate::kCoded))) << name;
  }
}

// The definitions of the figures have one source, which --help, the README
// and the manual page all carry.
TEST(CbtoolTest, TheDefinitionsAreTheSameEverywhere) {
  // Turns each run of whitespace into one space and drops it at the start, so that the three
  // places may break and indent their lines differently. A run at the end stays as one space, so
  // the copies need some whitespace after the text as well.
  auto words = [](const std::string& text) {
    std::string out;
    for (char c : text) {
      // isspace is defined for the values of an unsigned char, and a plain char outside ASCII may
      // be negative.
      if (std::isspace(static_cast<unsigned char>(c))) {
        if (!out.empty() && out.back() != ' ') out += ' ';
      } else {
        out += c;
      }
    }
    return out;
  };
  auto read = [](const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string definitions =
      words(read(std::string(CBGEN_SOURCE_DIR) + "/src/cbtool/definitions.txt"));
  // An empty text is found in any other, so a definitions file that could not be read would make
  // the checks below pass.
  ASSERT_GT(definitions.size(), 500u);
  ScratchDir dir;
  const struct {
    const char* where;
    std::string text;
  } places[] = {
      {"cbtool --help", Cbtool(dir, {"--help"}).out},
      {"README.md", read(std::string(CBGEN_SOURCE_DIR) + "/README.md")},
      {"the manual page", read(std::string(CBGEN_BINARY_DIR) + "/man/cbtool.1")},
  };
  for (const auto& place : places) {
    // Looks for the definitions as one unbroken piece, so text put between two of them fails as a
    // changed word does.
    EXPECT_NE(words(place.text).find(definitions), std::string::npos) << place.where;
  }
  const ProcessResult help = Cbtool(dir, {"sweep", "--help"});
  EXPECT_NE(help.out.find("FILE.png, .svg or .pdf"), std::string::npos) << help.out;
}

}  // namespace

// PGM, PPM and PBM pictures through libnetpbm: each sample's 8 bits by its
// maxval, PBM's bits across a byte's edge, damage in one line, the kinds
// not read named, and the PGM written read back.
#include "picture/netpbm_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "picture/grey_picture.h"
#include "support/scratch_dir.h"
#include "support/status_assert.h"

namespace {

struct Read {
  Status status;
  GreyPicture picture;
};

Read ReadBytes(const std::string& bytes) {
  ScratchDir dir(false);
  dir.Write("p", bytes);
  Read r;
  r.status = ReadPicture(dir.File("p"), &r.picture);
  return r;
}

std::string Big16(std::vector<int> samples) {
  std::string s;
  for (int v : samples) s += {static_cast<char>(v >> 8), static_cast<char>(v & 255)};
  return s;
}

// The 8-bit grey of each pixel, and its level by the grey rule.
TEST(NetpbmFileTest, EachSampleIsTakenByItsMaxval) {
  const struct {
    const char* name;
    std::string file;
    int width, height;
    std::vector<std::uint8_t> grey8;
  } cases[] = {
      {"PGM, plain", "P2\n# a comment\n3 1\n255\n0 128 255\n", 3, 1, {0, 128, 255}},
      {"PGM", std::string("P5 2 2 255\n") + "\x01\x7f\x80\xff", 2, 2, {1, 127, 128, 255}},
      // 16 bits: the top 8, as a 16-bit PNG's (0x12ff gives 0x12, not 0x13).
      {"PGM, 16 bits", "P5 3 1 65535\n" + Big16({0x12ff, 0xff00, 0x00ff}), 3, 1, {0x12, 0xff, 0}},
      {"PGM, plain, 16 bits", "P2 2 1 65535 65535 256\n", 2, 1, {255, 1}},
      // Another maxval: scaled to 0 .. 255, rounded.
      {"PGM, maxval 1000", "P2 4 1 1000 0 500 1000 2\n", 4, 1, {0, 128, 255, 1}},
      {"PGM, maxval 1", "P2 2 1 1 0 1\n", 2, 1, {0, 255}},
      {"PPM, plain", "P3 2 1 255 30 60 90 255 0 0\n", 2, 1, {60, 85}},
      {"PPM", std::string("P6 1 2 255\n") + "\x03\x06\x09\xff\xff\xfe", 1, 2, {6, 254}},
      {"PPM, 16 bits", "P6 1 1 65535\n" + Big16({0x0100, 0x0200, 0x03ff}), 1, 1, {2}},
      // PBM: 1 is black; a row's bits end at a byte's edge, or before it.
      {"PBM, plain", "P1 3 1 1 0 1\n", 3, 1, {0, 255, 0}},
      {"PBM, 7 wide", std::string("P4 7 1\n") + "\xaa", 7, 1, {0, 255, 0, 255, 0, 255, 0}},
      {"PBM, 8 wide", std::string("P4 8 1\n") + "\x0f", 8, 1, {255, 255, 255, 255, 0, 0, 0, 0}},
      {"PBM, 9 wide, 2 rows",
       std::string("P4 9 2\n") + std::string("\xff\x00\x00\x80", 4),
       9,
       2,
       {0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = ReadBytes(c.file);
    ASSERT_TRUE(IsOk(r.status));
    EXPECT_EQ(r.picture.width, c.width);
    EXPECT_EQ(r.picture.height, c.height);
    EXPECT_EQ(r.picture.grey8, c.grey8);
  }
  // The levels are the grey rule's, of each component brought to 8 bits.
  const Read ppm = ReadBytes("P3 1 1 65535 65535 32768 0\n");
  ASSERT_TRUE(IsOk(ppm.status));
  EXPECT_EQ(ppm.picture.level, std::vector<std::uint8_t>{GreyLevel(255, 128, 0)});
}

TEST(NetpbmFileTest, DamageAndKindsNotReadAreOneLine) {
  const struct {
    const char* name;
    std::string file;
    std::string error;  // the start of the message
  } cases[] = {
      {"raster cut short", std::string("P5 2 2 255\n") + "\x01\x02\x03", "damaged Netpbm file ("},
      {"plain raster cut short", "P2 2 2 255 1 2 3", "damaged Netpbm file ("},
      {"no size", "P5 x y 255\n", "damaged Netpbm file ("},
      {"maxval 0", "P2 1 1 0 0\n", "damaged Netpbm file ("},
      {"a sample past maxval", "P2 1 1 7 9\n", "damaged Netpbm file ("},
      {"header cut short", "P6 3", "damaged Netpbm file ("},
      {"BMP", "BM\x36\x00\x00\x00",
       "a BMP picture, which is not read (GIF, PNG, JPEG, PGM, PPM and PBM are)"},
      {"TIFF", std::string("II*\0\x08\0\0\0", 8), "a TIFF picture, which is not read"},
      {"big-endian TIFF", std::string("MM\0*\0\0\0\x08", 8), "a TIFF picture, which is not read"},
      {"PAM", "P7\nWIDTH 1\n", "a PAM picture, which is not read"},
      {"no kind", "P9 1 1 1\n", "neither a GIF, PNG, JPEG, PGM, PPM nor PBM picture"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = ReadBytes(c.file);
    const std::string& error = r.status.message();
    EXPECT_EQ(r.status.code(), StatusCode::kDamaged);
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
  // Past the pixel limit: refused from the header.
  ScratchDir dir(false);
  dir.Write("big.pgm", "P5 65536 65536 255\n");
  GreyPicture p;
  const Status big = ReadPicture(dir.File("big.pgm"), &p);
  EXPECT_EQ(big.code(), StatusCode::kLimit);
  EXPECT_NE(big.message().find("above the limit"), std::string::npos) << big.message();
}

// A raw PGM read by bands on several threads gives what one thread reading
// it row by row gives: one row either side of a band's end, a file longer
// than its raster; one cut short is refused with the same message.
TEST(NetpbmFileTest, BandsReadOnThreadsGiveTheRows) {
  ScratchDir dir(false);
  constexpr int kBand = kNetpbmReadBand;
  for (const int height : {1, kBand - 1, kBand, kBand + 1, 2 * kBand - 1, 2 * kBand + 1}) {
    for (const std::string& tail : {std::string(), std::string("more")}) {
      SCOPED_TRACE(std::to_string(height) + " rows, " + std::to_string(tail.size()) + " more");
      constexpr int kWidth = 5;
      std::string file = "P5 5 " + std::to_string(height) + " 255\n";
      for (int i = 0; i < kWidth * height; ++i) file += static_cast<char>(i * 37 + i / 251);
      dir.Write("x.pgm", file + tail);
      GreyPicture one, many;
      ASSERT_TRUE(IsOk(ReadPicture(dir.File("x.pgm"), &one)));
      ASSERT_TRUE(IsOk(ReadPicture(dir.File("x.pgm"), &many, {.jobs = 3})));
      EXPECT_EQ(many.height, height);
      EXPECT_EQ(many.grey8, one.grey8);
      EXPECT_EQ(many.level, one.level);
      dir.Write("short.pgm", file.substr(0, file.size() - 1));
      const Status cut = ReadPicture(dir.File("short.pgm"), &many, {.jobs = 0});
      EXPECT_EQ(cut.code(), StatusCode::kDamaged);
      EXPECT_EQ(cut.message(), ReadPicture(dir.File("short.pgm"), &one).message());
    }
  }
}

// Written PGMs read back to the same grey, whatever the rows' count and
// width (one row, one column), and one row either side of the writer's
// chunk filling up (and a row wider than a chunk).
TEST(NetpbmFileTest, AWrittenPgmReadsBack) {
  ScratchDir dir(false);
  constexpr int kChunkRows = 1024;
  static_assert(kPgmWriteChunk == std::size_t{kChunkRows} * kChunkRows);
  for (const auto& [width, height] : {std::pair{1, 1},
                                      {1, 5},
                                      {7, 1},
                                      {33, 17},
                                      {kChunkRows, kChunkRows - 1},
                                      {kChunkRows, kChunkRows},
                                      {kChunkRows, kChunkRows + 1},
                                      {kChunkRows + 1, kChunkRows},
                                      {kChunkRows * kChunkRows + 1, 2}}) {
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(width * height));
    for (std::size_t i = 0; i < grey.size(); ++i)
      grey[i] = static_cast<std::uint8_t>(i * 37 + i / 1021);
    ASSERT_TRUE(IsOk(WritePgmRows(dir.File("x.pgm"), width, height, [&grey, w = width](int y) {
      return grey.data() + static_cast<std::size_t>(y * w);
    })));
    const std::string bytes = dir.Read("x.pgm");
    EXPECT_EQ(bytes.substr(0, 2), "P5");
    GreyPicture p;
    ASSERT_TRUE(IsOk(ReadPicture(dir.File("x.pgm"), &p)));
    EXPECT_EQ(p.width, width);
    EXPECT_EQ(p.height, height);
    EXPECT_EQ(p.grey8, grey);
  }
}

}  // namespace

#include "picture/png_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "support/status_assert.h"

namespace {

TEST(IndexMapTest, RoundTripAndSizeChecks) {
  ScratchDir dir(false);
  IndexMap map;
  map.width = 3;
  map.height = 2;
  map.index = {0, 1, 65535, 7, 300, 2};
  map.picture_width = 5;
  map.picture_height = 4;
  ASSERT_TRUE(IsOk(WriteIndexMap(dir.File("m.png"), map)));
  IndexMap back;
  ASSERT_TRUE(IsOk(ReadIndexMap(dir.File("m.png"), &back)));
  EXPECT_EQ(back.index, map.index);
  EXPECT_EQ(back.picture_width, 5);
  EXPECT_EQ(back.picture_height, 4);
  map.picture_width = 7;  // 4 blocks across, not 3
  ASSERT_TRUE(IsOk(WriteIndexMap(dir.File("bad.png"), map)));
  const Status bad = ReadIndexMap(dir.File("bad.png"), &back);
  EXPECT_EQ(bad.code(), StatusCode::kDamaged);
  EXPECT_EQ(bad.message(), "holds 3 x 2 blocks, not the 4 x 2 of a 7 4 picture");
  EXPECT_EQ(WriteIndexMap(dir.File("no/such/folder.png"), map).code(), StatusCode::kIo);
  EXPECT_EQ(ReadIndexMap(dir.File("no/such/folder.png"), &back).code(), StatusCode::kIo);
}

TEST(IndexMapTest, AnythingButSixteenBitGreyIsRefused) {
  ScratchDir dir(false);
  ASSERT_TRUE(IsOk(WritePngGrey8(dir.File("g.png"), 2, 1, {1, 2})));
  IndexMap back;
  const Status s = ReadIndexMap(dir.File("g.png"), &back);
  EXPECT_EQ(s.code(), StatusCode::kDamaged);
  EXPECT_EQ(s.message(), "not an index map (a 16-bit grey PNG)");
}

// Keeps the red of every pixel, row by row.
class RedSink : public PictureSink {
 public:
  Status Begin(const PictureShape& shape) override {
    width_ = shape.width;
    red.assign(static_cast<std::size_t>(shape.width) * static_cast<std::size_t>(shape.height), 0);
    return {};
  }
  void Row(const PictureRow& row) override {
    for (int i = 0; i < row.count; ++i) {
      red[static_cast<std::size_t>(row.y * width_ + row.x_start + i * row.x_step)] = row.rgb[3 * i];
    }
  }
  std::vector<std::uint8_t> red;

 private:
  int width_ = 0;
};

// `grey` (width x height) written to `path` packed so, on `jobs` threads,
// and the red of every pixel the file reads back as (empty when either
// fails).
std::vector<std::uint8_t> WrittenAndRead(const std::string& path, int width, int height,
                                         const std::vector<std::uint8_t>& grey, PngPacking packing,
                                         int jobs = 0) {
  if (const Status s = WritePngRows(
          path, width, height, 8, "",
          [&](int y) { return grey.data() + static_cast<std::size_t>(y) * width; }, packing, jobs);
      !s.ok()) {
    ADD_FAILURE() << s.message();
    return {};
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    ADD_FAILURE() << "cannot open " << path;
    return {};
  }
  RedSink sink;
  EXPECT_TRUE(IsOk(ReadPngRows(f, sink)));
  std::fclose(f);
  return sink.red;
}

TEST(PngFileTest, EveryPackingGivesBackItsPixels) {
  struct Case {
    PngPacking packing;
    int width, height;
  };
  for (const Case c : {Case{PngPacking::kDefault, 5, 3}, Case{PngPacking::kBlocks, 5, 3},
                       Case{PngPacking::kBlocks, 1, 1}, Case{PngPacking::kBlocks, 64, 2}}) {
    ScratchDir dir(false);
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(c.width * c.height));
    for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<std::uint8_t>(i * 37 % 256);
    EXPECT_EQ(WrittenAndRead(dir.File("p.png"), c.width, c.height, grey, c.packing), grey)
        << c.width << " x " << c.height;
  }
}

// A kBlocks PNG is deflated in pieces, a wave of them at a time: pictures
// a row either side of a piece's end and of a wave's (two or three pieces
// a wave) read back as written, and are the same bytes for any threads.
TEST(PngFileTest, BlocksPiecesReadBackTheSameForAnyThreads) {
  const int width = 1000, rows = PngPieceRows(width, 8);
  ASSERT_GE(rows * (width + 1), 256 << 10);
  for (const int height : {1, rows - 1, rows, rows + 1, 2 * rows, 2 * rows + 1, 3 * rows + 1}) {
    SCOPED_TRACE(height);
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(width) * height);
    std::uint32_t noise = 1;
    for (std::size_t i = 0; i < grey.size(); ++i) {
      noise = noise * 1103515245u + 12345u;
      grey[i] = static_cast<std::uint8_t>(i / 3 % 200 + (noise >> 29));
    }
    ScratchDir dir(false);
    std::string once;
    for (const int jobs : {1, 2, 3}) {
      EXPECT_TRUE(
          WrittenAndRead(dir.File("p.png"), width, height, grey, PngPacking::kBlocks, jobs) == grey)
          << jobs << " threads";
      const std::string bytes = dir.Read("p.png");
      if (jobs == 1) once = bytes;
      EXPECT_TRUE(bytes == once) << jobs << " threads";
    }
  }
}

}  // namespace

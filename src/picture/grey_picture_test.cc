// Pictures read row by row: every PNG, PPM and PGM kind and an interlaced
// picture give the levels of the same picture as a plain GIF, and the
// pixel limit holds.
#include "picture/grey_picture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "picture/gif_file.h"
#include "platform/graphics.h"
#include "screen/paint.h"
#include "support/headless_screen.h"
#include "support/scratch_dir.h"
#include "support/status_assert.h"
#include "support/test_gif.h"

namespace {

const std::string kSource = CBGEN_SOURCE_DIR;

GreyPicture Read(const std::string& path) {
  GreyPicture p;
  EXPECT_TRUE(IsOk(ReadPicture(path, &p))) << path;
  return p;
}

void ExpectSamePicture(const GreyPicture& a, const GreyPicture& b) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_TRUE(a.level == b.level);
  EXPECT_TRUE(a.grey8 == b.grey8);
}

TEST(GreyPictureTest, EveryKindOfFileGivesThePicturesLevels) {
  if (!HasTool("convert")) GTEST_SKIP() << "ImageMagick's convert is not installed";
  ScratchDir dir;
  // (A crop of odd size leaves some of an interlaced PNG's passes empty.)
  const struct {
    const char* name;
    const char* make;       // from the picture p.gif, in the folder
    const char* reference;  // the GIF it must read as
  } cases[] = {
      {"RGB, 8 bits", "convert p.gif PNG24:x.png", "p.gif"},
      {"RGB, 16 bits", "convert p.gif -depth 16 PNG48:x.png", "p.gif"},
      {"RGBA", "convert p.gif -alpha on PNG32:x.png", "p.gif"},
      {"palette", "convert p.gif PNG8:x.png", "p.gif"},
      {"interlaced RGB", "convert p.gif -interlace PNG PNG24:x.png", "p.gif"},
      {"interlaced, 3 x 5", "convert c.gif -interlace PNG PNG24:x.png", "c.gif"},
      {"interlaced GIF", "convert p.gif -interlace GIF x.gif", "p.gif"},
      {"grey, 16 bits",
       "convert g.gif -depth 16 -define png:bit-depth=16 -define png:color-type=0 x.png", "g.gif"},
      {"grey, 8 bits", "convert g.gif -define png:color-type=0 x.png", "g.gif"},
      {"PPM", "convert p.gif x.ppm", "p.gif"},
      {"PPM, 16 bits", "convert p.gif -depth 16 x.ppm", "p.gif"},
      {"PPM, plain", "convert p.gif -compress none x.ppm", "p.gif"},
      {"PGM", "convert g.gif x.pgm", "g.gif"},
      {"PGM, 16 bits", "convert g.gif -depth 16 x.pgm", "g.gif"},
      {"PGM, plain, 16 bits", "convert g.gif -depth 16 -compress none x.pgm", "g.gif"},
  };
  const std::string prepare = "cd " + dir.path() + " && cp " + kSource +
                              "/samples/rose.gif p.gif && convert p.gif -crop 3x5+40+30 +repage "
                              "c.gif && convert p.gif -colorspace gray -colors 200 g.gif";
  ASSERT_EQ(std::system(prepare.c_str()), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string make = c.make, last = make.substr(make.rfind(' ') + 1),
                      out = last.substr(last.find(':') + 1);
    ASSERT_EQ(std::system(("cd " + dir.path() + " && " + c.make).c_str()), 0);
    ExpectSamePicture(Read(dir.File(out)), Read(dir.File(c.reference)));
  }
}

TEST(GreyPictureTest, APictureAboveTheLimitIsRefusedBeforeItIsHeld) {
  GreyPicture p;
  // 90 bytes that declare 65,535 x 65,535 pixels.
  const Status big = ReadPicture(kSource + "/tests/regress/both_65535.gif", &p);
  EXPECT_EQ(big.code(), StatusCode::kLimit);
  EXPECT_EQ(big.message(),
            "picture of 65535 x 65535 pixels, above the limit of 268435456 pixels "
            "(--max-pixels raises it)");
  EXPECT_TRUE(p.level.empty());
  const std::string rose = kSource + "/samples/rose.gif";
  EXPECT_EQ(ReadPicture(rose, &p, {210 * 138 - 1, true}).code(), StatusCode::kLimit);
  ASSERT_TRUE(IsOk(ReadPicture(rose, &p, {210 * 138, false})));
  EXPECT_EQ(p.level.size(), 210u * 138u);
  EXPECT_TRUE(p.grey8.empty()) << "the 8-bit grey only when asked for";
}

// The levels and 8-bit grey of a picture's RGB rows, as every sink that
// takes no grey rows is handed them.
class RgbRowsSink : public PictureSink {
 public:
  Status Begin(const PictureShape& shape) override {
    picture.width = shape.width;
    picture.height = shape.height;
    const auto pixels =
        static_cast<std::size_t>(shape.width) * static_cast<std::size_t>(shape.height);
    picture.level.assign(pixels, 0);
    picture.grey8.assign(pixels, 0);
    return {};
  }
  void Row(const PictureRow& row) override {
    EXPECT_EQ(row.grey, nullptr);
    for (int k = 0; k < row.count; ++k) {
      const std::uint8_t* p = row.rgb + 3 * k;
      const std::size_t at = static_cast<std::size_t>(row.y) * picture.width +
                             static_cast<std::size_t>(row.x_start + k * row.x_step);
      picture.level[at] = GreyLevel(p[0], p[1], p[2]);
      picture.grey8[at] = Grey8(p[0], p[1], p[2]);
    }
  }
  GreyPicture picture;
};

// A grey picture's rows come grey to the sinks that take them so, and
// give the same levels and 8-bit grey as its RGB rows: every grey kind,
// interlaced rows among them (a 3 x 5 crop leaves passes empty).
TEST(GreyPictureTest, GreyRowsGiveWhatTheirRgbRowsGive) {
  if (!HasTool("convert")) GTEST_SKIP() << "ImageMagick's convert is not installed";
  ScratchDir dir;
  const char* cases[] = {
      "convert g.gif -define png:color-type=0 -define png:bit-depth=8 x.png",
      "convert g.gif -depth 16 -define png:color-type=0 -define png:bit-depth=16 x.png",
      "convert g.gif -posterize 4 -define png:color-type=0 -define png:bit-depth=2 x.png",
      "convert g.gif -posterize 16 -define png:color-type=0 -define png:bit-depth=4 x.png",
      "convert g.gif -monochrome -define png:color-type=0 -define png:bit-depth=1 x.png",
      "convert g.gif -alpha on -channel A -evaluate set 50% -define png:color-type=4 x.png",
      ("convert g.gif -fill 'gray(128)' -opaque black -transparent 'gray(128)' "
       "-define png:color-type=0 x.png"),  // a tRNS chunk
      "convert g.gif -interlace PNG -define png:color-type=0 x.png",
      "convert g.gif -crop 3x5+40+30 +repage -interlace PNG -define png:color-type=0 x.png",
      "convert g.gif x.pgm",
      "convert g.gif -depth 16 x.pgm",
      "convert g.gif -compress none x.pgm",
      "convert g.gif -monochrome x.pbm",
      "convert g.gif -quality 70 x.jpg",
  };
  const std::string prepare = "cd " + dir.path() + " && cp " + kSource +
                              "/samples/rose.gif p.gif && convert p.gif -colorspace gray g.gif";
  ASSERT_EQ(std::system(prepare.c_str()), 0);
  for (const char* make : cases) {
    SCOPED_TRACE(make);
    const std::string out = std::string(make).substr(std::string(make).rfind(' ') + 1);
    ASSERT_EQ(std::system(("cd " + dir.path() + " && " + make).c_str()), 0);
    RgbRowsSink rgb;
    ASSERT_TRUE(IsOk(ReadPictureRows(dir.File(out), rgb)));
    ExpectSamePicture(Read(dir.File(out)), rgb.picture);
  }
}

// A GIF with a global map and a different map of its first image's own:
// cbtool takes the picture as viewers show it, through the image's map;
// cbgen paints it, as the program is defined, with the global one.
TEST(GreyPictureTest, EachProgramTakesItsOwnColourMap) {
  TestPicture img;
  img.width = 4;
  img.height = 2;
  img.global_map = {{0, 0, 0}, {40, 40, 40}, {80, 80, 80}, {120, 120, 120}};
  img.local_map = {{252, 252, 252}, {200, 0, 0}, {0, 200, 0}, {0, 0, 200}};
  img.pixels = {0, 1, 2, 3, 3, 2, 1, 0};
  ScratchDir dir;
  dir.Write("p.gif", EncodeGif(img));
  const GreyPicture p = Read(dir.File("p.gif"));
  std::vector<std::uint8_t> expected;
  for (std::uint8_t i : img.pixels) {
    const MapColor& c = img.local_map[i];
    expected.push_back(GreyLevel(c.Red, c.Green, c.Blue));
  }
  EXPECT_EQ(p.level, expected) << "cbtool: the image's own map";

  ASSERT_TRUE(StartHeadlessScreen());
  Painting painting;
  ASSERT_TRUE(IsOk(PaintGifFile(dir.File("p.gif"), &painting)));
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      const MapColor& c = img.global_map[img.pixels[static_cast<std::size_t>(4 * y + x)]];
      EXPECT_EQ(getpixel(painting.rect.xpos + x, painting.rect.ypos + y),
                GreyLevel(c.Red, c.Green, c.Blue))
          << "cbgen: the global map, at " << x << "," << y;
    }
  }
  StopHeadlessScreen();
}

}  // namespace

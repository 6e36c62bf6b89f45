// Each codec on pictures of every size that changes how it is coded, its
// qualities' ends, and the sums over a set.
#include "anchor/anchor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "anchor/anchor_sums.h"

namespace {

// A smooth ramp with some texture: every codec has something to code.
std::vector<std::uint8_t> Ramp(int width, int height) {
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      grey[static_cast<std::size_t>(y) * width + x] =
          static_cast<std::uint8_t>((7 * x + 3 * y + ((x * y) % 5) * 9) % 256);
    }
  }
  return grey;
}

double Psnr8(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double squared = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double e = static_cast<double>(a[i]) - b[i];
    squared += e * e;
  }
  return squared == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 * a.size() / squared);
}

// JPEG 2000 keeps as many resolutions as the shorter side has room for
// (one either side of 2, 16 and 32), the other codecs work on blocks of 4,
// 8 and 16 pixels: every codec at every size gives its size back, close.
TEST(AnchorTest, EveryCodecCodesPicturesOfEverySize) {
  const int sides[][2] = {{1, 1},  {2, 1},   {1, 3},   {15, 17}, {16, 16},
                          {17, 9}, {31, 40}, {32, 32}, {33, 64}, {70, 33}};
  for (const AnchorCodecInfo& codec : AnchorCodecs()) {
    for (const auto& side : sides) {
      SCOPED_TRACE(std::string(codec.name) + " " + std::to_string(side[0]) + "x" +
                   std::to_string(side[1]));
      const std::vector<std::uint8_t> grey = Ramp(side[0], side[1]);
      AnchorCoded coded;
      const int quality = codec.codec == AnchorCodec::kJpeg2000 ? 400 : 90;
      const Status s = AnchorCode(grey, side[0], side[1], codec.codec, quality, &coded);
      ASSERT_TRUE(s.ok()) << s.message();
      ASSERT_EQ(coded.decoded.size(), grey.size());
      EXPECT_FALSE(coded.bytes.empty());
      EXPECT_GT(Psnr8(grey, coded.decoded), 25.0);
    }
  }
}

// The ends of each scale: the lowest quality codes fewer bytes than the
// highest, a quality past either end is refused naming the codec, and JPEG
// XL's and AVIF's 100 are lossless.
TEST(AnchorTest, QualitiesHaveTheirEnds) {
  const std::vector<std::uint8_t> grey = Ramp(64, 48);
  for (const AnchorCodecInfo& codec : AnchorCodecs()) {
    SCOPED_TRACE(codec.name);
    AnchorCoded low, high, untouched;
    untouched.bytes = {7};
    Status s = AnchorCode(grey, 64, 48, codec.codec, codec.lowest, &low);
    ASSERT_TRUE(s.ok()) << s.message();
    s = AnchorCode(grey, 64, 48, codec.codec, codec.highest, &high);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_LT(low.bytes.size(), high.bytes.size());
    EXPECT_LT(Psnr8(grey, low.decoded), Psnr8(grey, high.decoded));
    for (const int past : {codec.lowest - 1, codec.highest + 1}) {
      s = AnchorCode(grey, 64, 48, codec.codec, past, &untouched);
      EXPECT_EQ(s.code(), StatusCode::kBadArgument);
      EXPECT_EQ(s.message(), std::string(codec.name) + " has no quality " + std::to_string(past) +
                                 " (" + std::to_string(codec.lowest) + " .. " +
                                 std::to_string(codec.highest) + ")");
      EXPECT_EQ(untouched.bytes, std::vector<std::uint8_t>{7});
    }
    if (codec.codec == AnchorCodec::kJxl || codec.codec == AnchorCodec::kAvif) {
      EXPECT_EQ(high.decoded, grey);
    }
  }
}

TEST(AnchorTest, NamesFindTheirCodecs) {
  for (const AnchorCodecInfo& codec : AnchorCodecs()) {
    AnchorCodec found;
    ASSERT_TRUE(FindAnchorCodec(codec.name, &found));
    EXPECT_EQ(found, codec.codec);
    EXPECT_EQ(&AnchorInfo(found), &codec);
  }
  AnchorCodec found;
  EXPECT_FALSE(FindAnchorCodec("png", &found));
  EXPECT_EQ(AnchorCodecList(), "jpeg, jpeg-opt, jpeg2000, webp, avif, jxl");
}

// Pooled as eval pools: two pictures' bytes add up and their squared
// errors count over all their pixels, SSIM is weighted by them; a picture twice is that picture's
// figures (twice the bytes); any jobs give the same.
TEST(AnchorTest, SumsPoolOverThePictures) {
  GreyPicture a, b;
  a.width = 40, a.height = 24, a.grey8 = Ramp(40, 24);
  b.width = 17, b.height = 33, b.grey8 = Ramp(17, 33);
  for (auto& v : b.grey8) v = static_cast<std::uint8_t>(255 - v);
  const std::vector<AnchorSetting> settings = {{AnchorCodec::kJpeg, 50}, {AnchorCodec::kWebp, 20}};
  AnchorSums one(settings), twice(settings), both(settings);
  ASSERT_TRUE(one.Add(a, 1).ok());
  ASSERT_TRUE(twice.Add(a, 2).ok() && twice.Add(a, 0).ok());
  std::vector<std::vector<std::uint8_t>> files_a, files_b;
  ASSERT_TRUE(both.Add(a, 1, &files_a).ok() && both.Add(b, 3, &files_b).ok());
  // Sums of one picture each, merged, are the sums of both.
  AnchorSums only_b(settings), merged(settings);
  ASSERT_TRUE(only_b.Add(b, 1).ok());
  merged.Merge(one);
  merged.Merge(only_b);
  for (std::size_t i = 0; i < settings.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(twice.Points()[i].bytes, 2 * one.Points()[i].bytes);
    EXPECT_EQ(twice.Points()[i].bpp, one.Points()[i].bpp);
    EXPECT_EQ(twice.Points()[i].psnr8, one.Points()[i].psnr8);
    AnchorCoded ca, cb;
    ASSERT_TRUE(AnchorCode(a.grey8, 40, 24, settings[i].codec, settings[i].quality, &ca).ok());
    ASSERT_TRUE(AnchorCode(b.grey8, 17, 33, settings[i].codec, settings[i].quality, &cb).ok());
    EXPECT_EQ(files_a[i], ca.bytes);
    EXPECT_EQ(files_b[i], cb.bytes);
    const double pixels = 40 * 24 + 17 * 33;
    EXPECT_EQ(both.Points()[i].bytes, ca.bytes.size() + cb.bytes.size());
    EXPECT_DOUBLE_EQ(both.Points()[i].bpp, 8.0 * (ca.bytes.size() + cb.bytes.size()) / pixels);
    const double squared = a.grey8.size() * std::pow(10, -Psnr8(a.grey8, ca.decoded) / 10) +
                           b.grey8.size() * std::pow(10, -Psnr8(b.grey8, cb.decoded) / 10);
    EXPECT_NEAR(both.Points()[i].psnr8, 10 * std::log10(pixels / squared), 1e-9);
    // SSIM and MS-SSIM weighted by the pixels.
    const Similarity sa = MeasureSimilarity(a.grey8, ca.decoded, 40, 24),
                     sb = MeasureSimilarity(b.grey8, cb.decoded, 17, 33);
    EXPECT_NEAR(both.Points()[i].similarity.ssim, (sa.ssim * 40 * 24 + sb.ssim * 17 * 33) / pixels,
                1e-12);
    EXPECT_NEAR(both.Points()[i].similarity.ms_ssim,
                (sa.ms_ssim * 40 * 24 + sb.ms_ssim * 17 * 33) / pixels, 1e-12);
    EXPECT_DOUBLE_EQ(twice.Points()[i].similarity.ssim, one.Points()[i].similarity.ssim);
    EXPECT_EQ(merged.Points()[i].bytes, both.Points()[i].bytes);
    EXPECT_EQ(merged.Points()[i].psnr8, both.Points()[i].psnr8);
    EXPECT_EQ(merged.Points()[i].similarity.ssim, both.Points()[i].similarity.ssim);
  }
  // A quality a codec has not is named before any coding.
  std::vector<AnchorSetting> out = settings;
  const Status s = AnchorSettings({AnchorCodec::kJpeg, AnchorCodec::kJpeg2000}, {50, 0}, &out);
  EXPECT_EQ(s.code(), StatusCode::kBadArgument);
  EXPECT_EQ(s.message(), "jpeg has no quality 0 (1 .. 100)");
  EXPECT_EQ(out.size(), settings.size());
}

// What a codec cannot code is refused as a bad argument (no picture, a
// side past what the format holds, one pixel either side of it), the
// output untouched; and the sums keep what they had when a picture
// fails.
TEST(AnchorTest, PicturesACodecCannotCodeAreRefused) {
  const struct {
    const char* name;
    AnchorCodec codec;
    int width, height;
    StatusCode code;
    const char* said;
  } cases[] = {
      {"no pixels", AnchorCodec::kJpeg, 0, 4, StatusCode::kBadArgument,
       "no picture of 0 x 4 pixels"},
      {"WebP at its side", AnchorCodec::kWebp, 16383, 1, StatusCode::kOk, ""},
      {"WebP past its side", AnchorCodec::kWebp, 16384, 1, StatusCode::kBadArgument,
       "a picture of 16384 x 1 pixels, past what a WebP holds (16383 on a side)"},
      {"JPEG at its side", AnchorCodec::kJpeg, 1, 65500, StatusCode::kOk, ""},
      {"JPEG past its side", AnchorCodec::kJpeg, 1, 65501, StatusCode::kBadArgument,
       "a picture of 1 x 65501 pixels, past what a JPEG holds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> grey(
        static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height), 90);
    AnchorCoded coded;
    coded.bytes = {7};
    const Status s = AnchorCode(grey, c.width, c.height, c.codec, 50, &coded);
    EXPECT_EQ(s.code(), c.code) << s.message();
    if (s.ok()) continue;
    EXPECT_NE(s.message().find(c.said), std::string::npos) << s.message();
    EXPECT_EQ(coded.bytes, std::vector<std::uint8_t>{7});
  }
  GreyPicture wide;
  wide.width = 16384, wide.height = 1, wide.grey8.assign(16384, 90);
  GreyPicture small;
  small.width = 4, small.height = 4, small.grey8.assign(16, 90);
  AnchorSums sums({{AnchorCodec::kJpeg, 50}, {AnchorCodec::kWebp, 50}});
  ASSERT_TRUE(sums.Add(small, 2).ok());
  const std::vector<AnchorPoint> before = sums.Points();
  const Status s = sums.Add(wide, 2);
  EXPECT_EQ(s.code(), StatusCode::kBadArgument);
  EXPECT_NE(s.message().find("WebP"), std::string::npos) << s.message();
  EXPECT_EQ(sums.Points()[0].bytes, before[0].bytes);
  EXPECT_EQ(sums.Points()[1].bytes, before[1].bytes);
}

}  // namespace

#include "study/jpeg_anchor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// A width x height grey picture with detail enough for JPEG to lose some.
GreyPicture Picture(int width, int height) {
  GreyPicture p;
  p.width = width;
  p.height = height;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      p.grey8.push_back(static_cast<std::uint8_t>((x * 37) ^ (y * 11)));
  }
  return p;
}

// Without SSIM, each JPEG decoded a row at a time gives the same bytes and
// psnr8 as the sums that hold the decoding, over pictures of one row, one
// column, and rows that end inside an 8 x 8 block or on its edge.
TEST(JpegSumsTest, RowByRowSumsAreTheWholeDecodingsOnes) {
  const std::vector<int> qualities = {5, 50, 100};
  JpegSums lean(qualities, /*similarity=*/false), whole(qualities);
  for (const auto& [w, h] : {std::pair{1, 1}, {17, 1}, {1, 9}, {8, 8}, {9, 7}, {40, 33}}) {
    ASSERT_TRUE(lean.Add(Picture(w, h)).ok());
    ASSERT_TRUE(whole.Add(Picture(w, h)).ok());
    for (std::size_t i = 0; i < qualities.size(); ++i) {
      EXPECT_EQ(lean.Bytes(i), whole.Bytes(i)) << w << "x" << h << " q" << qualities[i];
      EXPECT_EQ(lean.Bpp(i), whole.Bpp(i));
      EXPECT_EQ(lean.Psnr8(i), whole.Psnr8(i)) << w << "x" << h << " q" << qualities[i];
    }
  }
}

}  // namespace

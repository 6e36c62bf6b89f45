#include "vq/band_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "metrics/ssim.h"

namespace {

GreyPicture Picture(int width, int height) {
  GreyPicture p{width, height, {}, {}};
  for (int i = 0; i < width * height; ++i) {
    p.level.push_back(static_cast<std::uint8_t>(i * 37 % 64));
    p.grey8.push_back(static_cast<std::uint8_t>(i * 37 % 256));
  }
  return p;
}

std::vector<Neuron> Neurons() {
  std::vector<Neuron> W(7);
  for (unsigned k = 0; k < W.size(); ++k) BlockVector({k * 9, k * 3, 63 - k * 9, k}, W[k].data());
  return W;
}

// Bands of 1, 2 and 3 block rows over pictures of 1 to 9 rows: one block
// row either side of every band's end. The figures are those of the whole
// map, whether or not the rows were asked for first, and the rows are
// the decoded map's: of Encode's map, or of a map given (not Encode's).
TEST(BandEncoderTest, EveryBandCountsOnceWhateverWasAskedFor) {
  const std::vector<Neuron> W = Neurons();
  for (int band = 1; band <= 3; ++band) {
    for (bool given : {false, true}) {
      for (int height = 1; height <= 9; ++height) {
        for (int rows_asked = 0; rows_asked <= height; rows_asked += 2) {
          SCOPED_TRACE(testing::Message() << "band " << band << ", height " << height << ", "
                                          << rows_asked << " rows asked, given " << given);
          const GreyPicture p = Picture(5, height);
          std::vector<std::uint16_t> index = Encode(p, W);
          if (given) {
            for (std::uint16_t& k : index) k = static_cast<std::uint16_t>((k + 3) % W.size());
          }
          const std::vector<std::uint8_t> decoded = Decode(W, index, p.width, p.height);
          BandEncoder bands = given ? BandEncoder(p, W, index, band) : BandEncoder(p, W, 1, band);
          for (int y = 0; y < rows_asked; ++y) {
            const std::uint8_t* row = bands.Row(y);
            for (int x = 0; x < p.width; ++x)
              EXPECT_EQ(row[x], DacTo8Bit(decoded[static_cast<std::size_t>(y * p.width + x)]));
          }
          const Figures got = bands.Result(), want = Measure(p, W, index);
          EXPECT_EQ(got.blocks, want.blocks);
          EXPECT_EQ(got.used, want.used);
          EXPECT_EQ(got.mse, want.mse);
          EXPECT_EQ(got.psnr8, want.psnr8);
          EXPECT_EQ(got.bpp_entropy, want.bpp_entropy);
        }
      }
    }
  }
}

// SSIM and MS-SSIM of the reconstruction as the bands come, 32 rows at a
// time: heights and bands (of 2 x band rows) either side of 32 and 64
// give the figures of the decoded picture held whole (to the last bits); a set of two pools
// them by pixels.
TEST(BandEncoderTest, SimilarityIsTheWholeReconstructionsWhateverTheBands) {
  const std::vector<Neuron> W = Neurons();
  for (int band : {15, 16, 17, 256}) {
    for (int height : {31, 32, 33, 64, 65, 66}) {
      SCOPED_TRACE(testing::Message() << "band " << band << ", height " << height);
      const GreyPicture p = Picture(23, height);
      const std::vector<std::uint16_t> index = Encode(p, W);
      std::vector<std::uint8_t> decoded = Decode(W, index, p.width, p.height);
      for (std::uint8_t& v : decoded) v = DacTo8Bit(v);
      const Similarity want = MeasureSimilarity(p.grey8, decoded, p.width, p.height, 1);
      ASSERT_GT(want.ssim, 0);
      BandEncoder bands(p, W, 4, band);
      const Figures got = bands.Result();
      EXPECT_DOUBLE_EQ(got.ssim, want.ssim);  // pooled: times the pixels, over them
      EXPECT_DOUBLE_EQ(got.ms_ssim, want.ms_ssim);
    }
  }
  const GreyPicture a = Picture(23, 40), b = Picture(40, 30);
  FigureSums set(W);
  BandEncoder first(a, W), second(b, W);
  const Figures fa = first.Result(), fb = second.Result();
  first.AddTo(set);
  second.AddTo(set);
  EXPECT_DOUBLE_EQ(set.Result().ssim,
                   (fa.ssim * 23 * 40 + fb.ssim * 40 * 30) / (23 * 40 + 40 * 30));
  // Without the 8-bit grey there is none.
  GreyPicture levels_only = a;
  levels_only.grey8.clear();
  EXPECT_TRUE(std::isnan(BandEncoder(levels_only, W).Result().ssim));
}

}  // namespace

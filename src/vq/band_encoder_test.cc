#include "vq/band_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "metrics/ssim.h"
#include "vq/deblock.h"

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

// A map given with the block-edge filter: every figure and row is the
// filtered reconstruction's, held whole, over bands one either side of
// the picture's height and of SSIM's 32 rows.
TEST(BandEncoderTest, TheFilteredReconstructionIsWhatEveryFigureMeasures) {
  std::vector<Neuron> W;
  for (unsigned level = 4; level < 64; level += 5) {
    W.emplace_back();
    BlockVector({level, level, level + 1, level + 1}, W.back().data());
  }
  struct Case {
    int band, height;
  };
  std::vector<Case> cases;
  for (int band = 1; band <= 3; ++band)
    for (int height = 1; height <= 9; ++height) cases.push_back({band, height});
  for (int band : {15, 16, 17})
    for (int height : {31, 32, 33, 65}) cases.push_back({band, height});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "band " << c.band << ", height " << c.height);
    GreyPicture p{23, c.height, {}, {}};
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        const int v = 8 + x + y * 2 + (x * 7 + y * 3) % 4;
        p.level.push_back(static_cast<std::uint8_t>(v));
        p.grey8.push_back(static_cast<std::uint8_t>(4 * v + x % 3));
      }
    }
    const std::vector<std::uint16_t> index = Encode(p, W);
    std::vector<std::uint8_t> filtered = Decode(W, index, p.width, p.height);
    const std::vector<std::uint8_t> decoded = filtered;
    Deblock(filtered, p.width, p.height, kDeblockStrengths, 1);
    if (c.height > 2) {
      ASSERT_NE(filtered, decoded) << "the filter moves some pixels";
    }
    double sum = 0, sum8 = 0;
    std::vector<std::uint8_t> filtered8;
    for (std::size_t i = 0; i < filtered.size(); ++i) {
      const double d = static_cast<double>(p.level[i]) - filtered[i];
      const double d8 = static_cast<double>(p.grey8[i]) - DacTo8Bit(filtered[i]);
      sum += d * d;
      sum8 += d8 * d8;
      filtered8.push_back(DacTo8Bit(filtered[i]));
    }
    BandEncoder bands(p, W, index, c.band, 1, kDeblockStrengths);
    for (int y = 0; y < p.height; y += 3) {
      const std::uint8_t* row = bands.Row(y);
      EXPECT_TRUE(std::equal(row, row + p.width, &filtered8[static_cast<std::size_t>(y) * 23]))
          << "row " << y;
    }
    const Figures got = bands.Result();
    const double pixels = static_cast<double>(filtered.size());
    EXPECT_DOUBLE_EQ(got.mse, sum / pixels);
    EXPECT_DOUBLE_EQ(got.psnr8, Psnr(sum8 / pixels, 255.0));
    EXPECT_EQ(got.bpp_entropy, Measure(p, W, index).bpp_entropy);
    if (c.height >= 11) {
      EXPECT_DOUBLE_EQ(got.ssim, MeasureSimilarity(p.grey8, filtered8, p.width, p.height, 1).ssim);
    }
  }
}

}  // namespace

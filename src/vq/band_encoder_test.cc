#include "vq/band_encoder.h"

#include <gtest/gtest.h>

#include <vector>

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

}  // namespace

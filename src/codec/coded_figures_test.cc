#include "codec/coded_figures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/index_stream.h"
#include "codec/rate_distortion.h"
#include "support/level_picture.h"
#include "vq/vq.h"

namespace {

// Soft slopes with grain, and a codebook of blocks near its levels.
GreyPicture Grainy(int width, int height) {
  std::mt19937 random(3);
  return LevelPicture(width, height, [&](int x, int y) {
    const int v = 32 + (x * 29 / width) - (y * 17 / height) + static_cast<int>(random() % 9) - 4;
    return std::clamp(v, 0, 63);
  });
}

std::vector<Neuron> Codebook(int n) {
  std::mt19937 random(5);
  std::vector<Neuron> W(static_cast<std::size_t>(n));
  for (Neuron& w : W) {
    const auto base = static_cast<unsigned>(10 + random() % 44);
    auto near = [&] { return base + static_cast<unsigned>(random() % 7); };
    const unsigned a = near(), b = near(), c = near(), d = near();
    BlockVector({a, b, c, d}, w.data());
  }
  return W;
}

// eval's bpp_coded is the stream compress writes, cut into slices where
// eval's bands are not (bands of 256 block rows, slices of 129: 1,023
// blocks across), on maps one row either side of a slice's end and of a
// band's inside a slice; and compress --lambda chooses slice by slice,
// the same bytes on 1 and 16 threads, the bytes of its map compressed.
TEST(CodedFiguresTest, EvalsRateIsTheSlicedStreamCompressWrites) {
  const std::vector<Neuron> W = Codebook(300);
  const int across = 1023;
  ASSERT_EQ(DefaultSliceRows(across, 1000), 129);
  struct Case {
    int down;
    double lambda;
  };
  for (const Case c : {Case{128, 0}, Case{129, 0}, Case{130, 0}, Case{255, 0}, Case{257, 0},
                       Case{259, 0}, Case{259, 2}}) {
    SCOPED_TRACE(std::to_string(c.down) + " block rows, lambda " + std::to_string(c.lambda));
    const GreyPicture p = Grainy(2 * across, 2 * c.down - 1);
    std::vector<std::uint8_t> bytes, again, mapped;
    ASSERT_TRUE(CompressRateDistortion(p, W, c.lambda, 1, &bytes).ok());
    ASSERT_TRUE(CompressRateDistortion(p, W, c.lambda, 16, &again).ok());
    EXPECT_EQ(again, bytes);
    ASSERT_TRUE(
        CompressIndices(W, EncodeRateDistortion(p, W, c.lambda, 3), p.width, p.height, &mapped)
            .ok());
    EXPECT_EQ(mapped, bytes);
    Evaluator evaluator(W, c.lambda, 4);
    const CodedFigures f = evaluator.Add(p);
    EXPECT_DOUBLE_EQ(f.bpp_coded, 8.0 * static_cast<double>(bytes.size()) /
                                      (static_cast<double>(p.width) * p.height));
  }
}

// eval's figures are the same to the last bit on one thread and on
// several, on each path the reconstruction takes: no filter, the
// block-edge filter's rows, and the restored picture given whole. The
// picture is large enough for SSIM to share its rows out.
TEST(CodedFiguresTest, FiguresAreTheSameOnOneThreadAndOnSeveral) {
  // Soft ramps and flat blocks three levels apart: steps the block-edge
  // filter smooths, and 8-bit grey the restoration filter mends.
  std::vector<Neuron> W;
  for (unsigned level = 0; level < 64; level += 3) {
    W.emplace_back();
    BlockVector({level, level, level, level}, W.back().data());
  }
  std::mt19937 random(7);
  GreyPicture p = LevelPicture(640, 200, [](int x, int y) { return 4 + x * 40 / 640 + y / 10; });
  for (const std::uint8_t v : p.level)
    p.grey8.push_back(static_cast<std::uint8_t>(4 * v + static_cast<int>(random() % 4)));
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(CompressRateDistortion(p, W, 0, 1, &bytes).ok());
  StreamHeader header;
  ASSERT_TRUE(ReadStreamHeader(bytes, &header).ok());
  ASSERT_GT(header.tools.deblock(), 0) << "the block-edge filter is chosen";
  ASSERT_TRUE(header.restore.has_value()) << "the restoration filter pays";
  struct Case {
    const char* path;
    bool deblock, restore;
  };
  for (const Case c : {Case{"unfiltered", false, false}, Case{"block-edge filter", true, false},
                       Case{"restored", true, true}}) {
    SCOPED_TRACE(c.path);
    Evaluator one(W, 0, 1, Matching::kDot, c.deblock, c.restore);
    Evaluator several(W, 0, 8, Matching::kDot, c.deblock, c.restore);
    const CodedFigures a = one.Add(p), b = several.Add(p);
    EXPECT_GT(a.ssim, 0);
    for (const FigureField& field : kFigureFields)
      EXPECT_EQ(field.value(a), field.value(b)) << field.name;
  }
}

}  // namespace

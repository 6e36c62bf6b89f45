#include "vq/vq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "codebook/codebook_reader.h"
#include "codebook/normalize.h"
#include "picture/png_file.h"
#include "support/scratch_dir.h"

namespace {

// A picture whose pixel (x, y) has level v[y][x]; its 8-bit grey is 4 v.
GreyPicture Picture(const std::vector<std::vector<int>>& v) {
  GreyPicture p;
  p.height = static_cast<int>(v.size());
  p.width = static_cast<int>(v[0].size());
  for (const auto& row : v) {
    for (int level : row) {
      p.level.push_back(GreyLevel(4 * level, 4 * level, 4 * level));
      p.grey8.push_back(Grey8(4 * level, 4 * level, 4 * level));
    }
  }
  return p;
}

Neuron VectorOf(int a, int b, int c, int d) {
  std::uint16_t x[5] = {static_cast<std::uint16_t>(4 * a), static_cast<std::uint16_t>(4 * b),
                        static_cast<std::uint16_t>(4 * c), static_cast<std::uint16_t>(4 * d), 0};
  Neuron w;
  Normaliza_X(x, w.data(), 4);
  return w;
}

// 3 x 2 levels, worked out by hand: the left block (0 1 / 0 2) goes to the
// black neuron and comes back as 0s (errors 1 and 2); the right one (63,
// its edge repeated) to the white neuron, exact on the 64 levels and 3 off
// on the 8-bit grey (252 against 255).
TEST(VqTest, FiguresOfASmallPicture) {
  const GreyPicture p = Picture({{0, 1, 63}, {0, 2, 63}});
  EXPECT_EQ(p.grey8[2], 252);
  const std::vector<Neuron> W = {VectorOf(0, 0, 0, 0), VectorOf(63, 63, 63, 63)};
  const std::vector<std::uint16_t> index = Encode(p, W);
  ASSERT_EQ(index, (std::vector<std::uint16_t>{0, 1}));
  const std::vector<std::uint8_t> recon = Decode(W, index, p.width, p.height);
  EXPECT_EQ(recon, (std::vector<std::uint8_t>{0, 0, 63, 0, 0, 63}));
  const Figures f = Measure(p, W, index);
  EXPECT_EQ(f.neurons, 2);
  EXPECT_EQ(f.blocks, 2);
  EXPECT_EQ(f.used, 2);
  EXPECT_DOUBLE_EQ(f.mse, 5.0 / 6);
  EXPECT_DOUBLE_EQ(f.psnr, 10 * std::log10(3969 / (5.0 / 6)));
  EXPECT_DOUBLE_EQ(f.psnr8, 10 * std::log10(65025 / ((16 + 64 + 9 + 9) / 6.0)));
  EXPECT_DOUBLE_EQ(f.bpp_fixed, 0.25);
  EXPECT_DOUBLE_EQ(f.bpp_entropy, 0.25);
}

TEST(VqTest, MatchingRules) {
  const GreyPicture p = Picture({{10, 20}, {30, 40}});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Neuron same = VectorOf(10, 20, 30, 40), black = VectorOf(0, 0, 0, 0);
  const struct {
    const char* name;
    std::vector<Neuron> W;
    std::uint16_t index;
  } cases[] = {
      {"equal largest values: the higher index", {same, black, same}, 2},
      {"no threshold: the nearest, however far", {black, VectorOf(63, 0, 0, 0)}, 0},
      {"NaN never wins", {same, {nan, 0, 0, 0, 0}}, 0},
      {"all NaN: neuron 0", {{nan, nan, nan, nan, nan}, {nan, 0, 0, 0, 0}}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Encode(p, c.W)[0], c.index) << c.name;
}

TEST(VqTest, LevelsOfWeights) {
  const std::pair<float, int> cases[] = {{0.0f, 0},
                                         {31.5f / 128, 32},
                                         {31.49f / 128, 31},
                                         {-0.3f, 0},
                                         {0.49221f, 63},
                                         {0.9f, 63},
                                         {std::numeric_limits<float>::infinity(), 0},
                                         {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (auto [w, level] : cases) EXPECT_EQ(LevelOf(w), level) << w;
  EXPECT_EQ(DacTo8Bit(0), 0);
  EXPECT_EQ(DacTo8Bit(21), 85);
  EXPECT_EQ(DacTo8Bit(63), 255);
}

// A large picture is encoded on threads: the same map as on one.
// A thread a 65,536 blocks: 2048 x 1024 pixels (8 x 65,536 blocks) keep
// all 8 threads asked for at work, and one block row fewer leaves 7.
TEST(VqTest, ThreadsGiveTheSameMap) {
  for (const int height : {1024, 1022}) {
    SCOPED_TRACE(height);
    std::vector<std::vector<int>> v(static_cast<std::size_t>(height), std::vector<int>(2048));
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < 2048; ++x) v[y][x] = (x * 7 + y * 3 + (x * y) % 11) % 64;
    const GreyPicture p = Picture(v);
    std::vector<Neuron> W;
    for (int k = 0; k < 40; ++k)
      W.push_back(VectorOf(k % 64, (k * 5) % 64, (k * 11) % 64, (k * 3) % 64));
    const std::vector<std::uint16_t> one = Encode(p, W, 1);
    EXPECT_EQ(one, Encode(p, W, 8));
    EXPECT_EQ(one, Encode(p, W, 3));
  }
}

TEST(CodebookReaderTest, TheLayoutIsReadStrictly) {
  const std::string one(
      "\x01\x00"
      "\x00\x00\x00\x00"
      "\x00\x00\x00\x00"
      "\x00\x00\x00\x00"
      "\x00\x00\x00\x00"
      "\x00\x00\x80\x3F",
      22);
  std::string two_counted = one, longer = one;
  two_counted[0] = '\x02';
  longer.push_back('x');
  const struct {
    const char* name;
    std::string bytes;
    const char* error;  // null: read
  } cases[] = {
      {"one neuron", one, nullptr},
      {"empty", "", "too short for a codebook (0 bytes)"},
      {"one byte", "\x01", "too short for a codebook (1 bytes)"},
      {"count 0", std::string("\x00\x00", 2), "holds no neuron (count 0)"},
      {"a byte short", one.substr(0, 21), "is 21 bytes, but its count 1 makes 22"},
      {"a byte more", longer, "is 23 bytes, but its count 1 makes 22"},
      {"count past the records", two_counted, "is 22 bytes, but its count 2 makes 42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Neuron> W;
    std::string error;
    const bool ok = ParseCodebook(
        {reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()}, &W, &error);
    EXPECT_EQ(ok, c.error == nullptr);
    if (c.error != nullptr) {
      EXPECT_EQ(error, c.error);
    }
  }
  std::vector<Neuron> W;
  std::string error;
  std::string inf = one;
  inf[2] = inf[3] = '\0', inf[4] = '\x80', inf[5] = '\x7F';  // +infinity
  ASSERT_TRUE(
      ParseCodebook({reinterpret_cast<const std::uint8_t*>(inf.data()), inf.size()}, &W, &error));
  EXPECT_TRUE(std::isinf(W[0][0])) << "kept as it is";
}

TEST(IndexMapTest, RoundTripAndSizeChecks) {
  ScratchDir dir(false);
  IndexMap map;
  map.width = 3;
  map.height = 2;
  map.index = {0, 1, 65535, 7, 300, 2};
  map.picture_width = 5;
  map.picture_height = 4;
  std::string error;
  ASSERT_TRUE(WriteIndexMap(dir.File("m.png"), map, &error)) << error;
  IndexMap back;
  ASSERT_TRUE(ReadIndexMap(dir.File("m.png"), &back, &error)) << error;
  EXPECT_EQ(back.index, map.index);
  EXPECT_EQ(back.picture_width, 5);
  EXPECT_EQ(back.picture_height, 4);
  map.picture_width = 7;  // 4 blocks across, not 3
  ASSERT_TRUE(WriteIndexMap(dir.File("bad.png"), map, &error));
  EXPECT_FALSE(ReadIndexMap(dir.File("bad.png"), &back, &error));
  EXPECT_EQ(error, "holds 3 x 2 blocks, not the 4 x 2 of a 7 4 picture");
  EXPECT_FALSE(WriteIndexMap(dir.File("no/such/folder.png"), map, &error));
}

// A codebook file may hold 65,535 neurons, far more than cbgen's table:
// the encoder takes them all (and writes no table past its end).
TEST(VqTest, CodebooksLargerThanCbgensTable) {
  const GreyPicture p = Picture({{10, 20}, {30, 40}});
  std::vector<Neuron> W(65535, VectorOf(63, 0, 63, 0));
  W[65534] = VectorOf(10, 20, 30, 40);
  EXPECT_EQ(Encode(p, W), (std::vector<std::uint16_t>{65534}));
  W[65533] = W[65534];
  EXPECT_EQ(Encode(p, W, 1, SearchScalar), (std::vector<std::uint16_t>{65534}))
      << "the later of equals";
}

}  // namespace

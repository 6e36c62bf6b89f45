#include "codec/index_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "support/escape_bounds.h"
#include "vq/vq.h"

namespace {

// A grey picture like a photograph's part: a soft gradient, a bright disc
// with a hard edge, and a band of fine texture.
GreyPicture Scene(int width, int height, unsigned seed) {
  std::mt19937 random(seed);
  GreyPicture picture;
  picture.width = width;
  picture.height = height;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int v = 8 + (x * 24) / std::max(width, 1) + (y * 16) / std::max(height, 1);
      const int dx = x - width / 3, dy = y - height / 2;
      if (dx * dx + dy * dy < width * height / 16) v = 50 - (dx + dy) / 8;
      if (y > height * 3 / 4) v += static_cast<int>(random() % 9) - 4;
      picture.level.push_back(static_cast<std::uint8_t>(std::clamp(v, 0, 63)));
    }
  }
  return picture;
}

// n neurons, each a block of the scene or of noise around a random level.
std::vector<Neuron> SceneCodebook(int n, unsigned seed) {
  std::mt19937 random(seed);
  const GreyPicture scene = Scene(64, 64, seed);
  std::vector<Neuron> W(static_cast<std::size_t>(n));
  for (Neuron& w : W) {
    std::array<unsigned, 4> levels;
    if (random() % 2 == 0) {
      levels = BlockLevels(scene, static_cast<int>(random() % 32), static_cast<int>(random() % 32));
    } else {
      const int base = static_cast<int>(random() % 64);
      for (unsigned& level : levels)
        level =
            static_cast<unsigned>(std::clamp(base + static_cast<int>(random() % 13) - 6, 0, 63));
    }
    BlockVector(levels, w.data());
  }
  return W;
}

constexpr MapModel kModels[] = {MapModel::kPlain, MapModel::kSharp};

const char* Name(MapModel model) { return model == MapModel::kPlain ? "plain" : "sharp"; }

// Whether index b's value is one of its left, up, up-left and up-right
// neighbours'.
bool NeighbourHolds(std::span<const std::uint16_t> index, std::size_t b, std::size_t across,
                    std::uint16_t v) {
  const std::size_t bx = b % across;
  return (bx > 0 && index[b - 1] == v) ||
         (b >= across && (index[b - across] == v || (bx > 0 && index[b - across - 1] == v) ||
                          (bx + 1 < across && index[b - across + 1] == v)));
}

// Both models round trip maps of one block, one row, one column, two
// columns (no up-right) and wider, with codebooks of one and two neurons,
// around the sharp model's near list (32 neurons, and as many again as a
// block's four neighbours can leave out) and larger; coded block by
// block, a map gives the bytes of the whole map coded at once, and its
// blocks' costs add up to those bytes' bits.
TEST(IndexModelTest, BothModelsRoundTripAndCostTheirBits) {
  struct Size {
    int across, down;
  };
  const Size sizes[] = {{1, 1}, {1, 40}, {40, 1}, {2, 30}, {33, 27}};
  for (const int n : {1, 2, 31, 32, 33, 36, 37, 300, 2399}) {
    const std::vector<Neuron> W = SceneCodebook(n, static_cast<unsigned>(n));
    const ModelCodebook model = MakeModelCodebook(W);
    for (const Size s : sizes) {
      const std::vector<std::uint16_t> index = Encode(Scene(2 * s.across, 2 * s.down, 3), W, 1);
      for (const MapModel kind : kModels) {
        SCOPED_TRACE(std::string(Name(kind)) + ", " + std::to_string(n) + " neurons, " +
                     std::to_string(s.across) + " x " + std::to_string(s.down));
        const std::vector<std::uint8_t> bytes = CodeIndexMap(model, index, s.across, s.down, kind);
        std::vector<std::uint16_t> back;
        const Status decoded = DecodeIndexMap(model, bytes, s.across, s.down, &back, kind);
        ASSERT_TRUE(decoded.ok()) << decoded.message();
        EXPECT_EQ(back, index);

        IndexMapCoder coder(model, s.across, kind);
        double bits = 0;
        for (std::size_t b = 0; b < index.size(); ++b) {
          const std::uint32_t own = coder.NextCost(index[b]);
          const auto other = static_cast<std::uint16_t>((index[b] + 1 + b % 7) % W.size());
          coder.NextCost(other);
          EXPECT_EQ(coder.NextCost(index[b]), own) << "costing changes no model, block " << b;
          if (!NeighbourHolds(index, b, static_cast<std::size_t>(s.across), index[b])) {
            EXPECT_LE(coder.NextEscapeFloor(), own) << b;
          }
          bits += own / 65536.0;
          coder.AddBlock(index[b]);
        }
        const std::vector<std::uint8_t> by_block = coder.Finish();
        EXPECT_EQ(by_block, bytes);
        // The coder's last bytes and the table's step aside.
        EXPECT_NEAR(8.0 * static_cast<double>(bytes.size()), bits, 40 + 0.01 * bits);
      }
    }
  }
}

// CodeIndexMaps codes several maps at once, each in runs of rows worked
// out on any thread: the bytes CodeIndexMap gives each, whatever the
// threads, for maps of one run, one row either side of one and of two
// runs, and one row, under both models; and for one map of more runs
// than the bits of are held at once, so that threads wait for its coder.
TEST(IndexModelTest, MapsCodedInRunsGiveEachMapsOwnBytes) {
  constexpr int kAcross = 2048;
  const int run = CodingRunRows(kAcross);
  ASSERT_EQ(run, 8);
  const std::vector<Neuron> W = SceneCodebook(300, 5);
  const ModelCodebook model = MakeModelCodebook(W);
  const std::vector<std::vector<int>> calls = {
      {1, run - 1, run, run + 1, 2 * run - 1, 2 * run, 2 * run + 1}, {40 * run + 1}};
  for (const std::vector<int>& downs : calls) {
    std::vector<std::vector<std::uint16_t>> index;
    for (const int down : downs) {
      index.push_back(Encode(Scene(2 * kAcross, 2 * down, static_cast<unsigned>(down)), W, 1));
    }
    const std::vector<std::span<const std::uint16_t>> maps(index.begin(), index.end());
    for (const MapModel kind : kModels) {
      for (const int threads : {1, 3, 0}) {
        SCOPED_TRACE(std::string(Name(kind)) + ", " + std::to_string(threads) + " threads");
        const std::vector<std::vector<std::uint8_t>> coded =
            CodeIndexMaps(model, maps, kAcross, kind, threads);
        ASSERT_EQ(coded.size(), maps.size());
        for (std::size_t m = 0; m < maps.size(); ++m) {
          EXPECT_EQ(coded[m], CodeIndexMap(model, maps[m], kAcross, downs[m], kind))
              << downs[m] << " rows";
        }
      }
    }
  }
}

// At every block of small maps, for every index no neighbour holds:
// NextEscapeFloor <= NextEscapeCost(v, 0) <= NextCost(v), the bound given
// at its own limit and NextCost one past it, under both models; the plain
// model's bound falls below the cost somewhere, the sharp model's is the
// cost itself. Each cost is checked against the bytes: a map whose blocks
// are coded with those costs summed gives that many bits.
TEST(IndexModelTest, EscapeBoundsHoldForEveryIndexAtEveryBlock) {
  struct Size {
    int across, down;
  };
  for (const Size s : {Size{1, 9}, Size{2, 5}, Size{9, 1}, Size{11, 7}}) {
    for (const int n : {33, 120}) {
      const std::vector<Neuron> W = SceneCodebook(n, 5);
      const ModelCodebook model = MakeModelCodebook(W);
      const std::vector<std::uint16_t> index = Encode(Scene(2 * s.across, 2 * s.down, 7), W, 1);
      for (const MapModel kind : kModels) {
        SCOPED_TRACE(std::string(Name(kind)) + ", " + std::to_string(n) + " neurons, " +
                     std::to_string(s.across) + " x " + std::to_string(s.down));
        IndexMapCoder coder(model, s.across, kind);
        int below = 0;
        for (std::size_t b = 0; b < index.size(); ++b) {
          const std::uint32_t floor = coder.NextEscapeFloor();
          for (std::uint16_t v = 0; v < W.size(); ++v) {
            if (NeighbourHolds(index, b, static_cast<std::size_t>(s.across), v)) continue;
            std::uint32_t cost = 0;
            const std::uint32_t bound = CheckEscapeBound(coder, floor, v, b, &cost);
            below += bound < cost ? 1 : 0;
          }
          coder.AddBlock(index[b]);
        }
        if (kind == MapModel::kPlain && s.across * s.down > 20) {
          EXPECT_GT(below, 0);
        }
        if (kind == MapModel::kSharp) {
          EXPECT_EQ(below, 0);
        }
        EXPECT_EQ(coder.Finish(), CodeIndexMap(model, index, s.across, s.down, kind));
      }
    }
  }
}

// The cost of each index at a block is what coding it there spends: the
// last block of a map weighed as every 13th index in turn, the bytes of
// the map ending in it against those of the map ending in its left
// neighbour's index, within the coder's rounding to bytes.
TEST(IndexModelTest, EachIndexCostsWhatItsCodeSpends) {
  const std::vector<Neuron> W = SceneCodebook(300, 9);
  const ModelCodebook model = MakeModelCodebook(W);
  const int across = 50, down = 20;
  const std::vector<std::uint16_t> lead = Encode(Scene(2 * across, 2 * down, 1), W, 1);
  for (const MapModel kind : kModels) {
    SCOPED_TRACE(Name(kind));
    IndexMapCoder coder(model, across, kind);
    for (std::size_t b = 0; b + 1 < lead.size(); ++b) coder.AddBlock(lead[b]);
    std::vector<std::uint16_t> left = lead;
    left.back() = left[left.size() - 2];
    const double left_bytes =
        static_cast<double>(CodeIndexMap(model, left, across, down, kind).size());
    const std::uint32_t left_cost = coder.NextCost(left.back());
    for (std::size_t v = 0; v < W.size(); v += 13) {
      std::vector<std::uint16_t> map = lead;
      map.back() = static_cast<std::uint16_t>(v);
      const double spent =
          8.0 *
          (static_cast<double>(CodeIndexMap(model, map, across, down, kind).size()) - left_bytes);
      const double weighed =
          (static_cast<double>(coder.NextCost(map.back())) - left_cost) / 65536.0;
      EXPECT_NEAR(spent, weighed, 16) << v;
    }
  }
}

// Damage under the sharp model: every single byte changed, and the bytes
// cut short or run long, decode to an error or to indices each below N,
// never past the map.
TEST(IndexModelTest, TheSharpModelDecodesAnyBytesToIndicesOrAnError) {
  const std::vector<Neuron> W = SceneCodebook(300, 11);
  const ModelCodebook model = MakeModelCodebook(W);
  const std::vector<std::uint16_t> index = Encode(Scene(26, 18, 2), W, 1);
  const std::vector<std::uint8_t> bytes = CodeIndexMap(model, index, 13, 9, MapModel::kSharp);
  auto decodes = [&](const std::vector<std::uint8_t>& damaged) {
    std::vector<std::uint16_t> out;
    if (const Status s = DecodeIndexMap(model, damaged, 13, 9, &out, MapModel::kSharp); !s.ok()) {
      EXPECT_EQ(s.code(), StatusCode::kDamaged);
      EXPECT_EQ(s.message().rfind("damaged: ", 0), 0u) << s.message();
      return false;
    }
    EXPECT_EQ(out.size(), index.size());
    for (std::uint16_t v : out) EXPECT_LT(v, W.size());
    return true;
  };
  EXPECT_TRUE(decodes(bytes));
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    for (const std::uint8_t flip : {0x01, 0x80, 0xFF}) {
      std::vector<std::uint8_t> damaged = bytes;
      damaged[at] ^= flip;
      decodes(damaged);
    }
  }
  EXPECT_FALSE(decodes(std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 1)));
  std::vector<std::uint8_t> longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(decodes(longer));
  // The plain model reads the same bytes as another map, or refuses them.
  std::vector<std::uint16_t> plain;
  if (DecodeIndexMap(model, bytes, 13, 9, &plain, MapModel::kPlain).ok()) {
    EXPECT_NE(plain, index);
  }
}

// On a picture with smooth parts, edges and texture, the sharp model
// spends fewer bits than the plain one, with few and many neurons.
TEST(IndexModelTest, TheSharpModelCodesAScenesMapInFewerBits) {
  for (const int n : {60, 600}) {
    const std::vector<Neuron> W = SceneCodebook(n, 13);
    const ModelCodebook model = MakeModelCodebook(W);
    const std::vector<std::uint16_t> index = Encode(Scene(256, 256, 4), W, 1);
    const std::size_t plain = CodeIndexMap(model, index, 128, 128, MapModel::kPlain).size();
    const std::size_t sharp = CodeIndexMap(model, index, 128, 128, MapModel::kSharp).size();
    EXPECT_LT(sharp, plain) << n << " neurons";
  }
}

}  // namespace

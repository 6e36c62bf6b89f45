#include "codec/rate_distortion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "codec/index_model.h"
#include "codec/index_stream.h"
#include "support/level_picture.h"
#include "vq/deblock.h"
#include "vq/vq.h"

namespace {

Neuron NeuronOf(std::array<unsigned, 4> levels) {
  Neuron w{};
  BlockVector(levels, w.data());
  return w;
}

// A picture of soft slopes with grain, as photographs have.
GreyPicture Grainy(int width, int height, unsigned seed) {
  std::mt19937 random(seed);
  return LevelPicture(width, height, [&](int x, int y) {
    const int v = 32 + (x * 29 / width) - (y * 17 / height) + static_cast<int>(random() % 7) - 3;
    return std::clamp(v, 0, 63);
  });
}

// Flat patches of random levels, 3 to 6 pixels a side: edges all over,
// where the neighbours predict a block badly.
GreyPicture Edges(int width, int height, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<int> patch(64);
  for (int& v : patch) v = 14 + static_cast<int>(random() % 36);
  const int side = 3 + static_cast<int>(seed % 4);
  return LevelPicture(width, height, [&](int x, int y) {
    return patch[static_cast<std::size_t>((y / side * 8 + x / side) % 64)];
  });
}

// n neurons from random blocks near the picture's levels.
std::vector<Neuron> Codebook(int n, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<Neuron> W;
  for (int k = 0; k < n; ++k) {
    const int base = 14 + static_cast<int>(random() % 36);
    std::array<unsigned, 4> levels;
    for (unsigned& l : levels) l = static_cast<unsigned>(base + static_cast<int>(random() % 9) - 4);
    W.push_back(NeuronOf(levels));
  }
  return W;
}

std::uint32_t Distortion(const GreyPicture& p, const std::array<std::uint8_t, 4>& w, int bx,
                         int by) {
  std::uint32_t d = 0;
  for (int i = 0; i < 4; ++i) {
    const int x = 2 * bx + i % 2, y = 2 * by + i / 2;
    if (x >= p.width || y >= p.height) continue;
    const int e = p.level[static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width) +
                          static_cast<std::size_t>(x)] -
                  w[static_cast<std::size_t>(i)];
    d += static_cast<std::uint32_t>(e * e);
  }
  return d;
}

// Whether the choice leaves index k out at block (bx, by) of `chosen`: in
// a flat block (its pixels inside span at most kFlatSpan levels), a
// diagonal neighbour's index that neither the left nor the up neighbour
// holds and that is no nearer the block than the nearer of theirs.
bool LeftOut(const GreyPicture& p, const ModelCodebook& model,
             const std::vector<std::uint16_t>& chosen, int bx, int by, int k) {
  const int across = BlocksAcross(p.width);
  if (by == 0) return false;
  int low = 63, high = 0;
  for (int i = 0; i < 4; ++i) {
    const int x = 2 * bx + i % 2, y = 2 * by + i / 2;
    if (x >= p.width || y >= p.height) continue;
    const int v = p.level[static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width) +
                          static_cast<std::size_t>(x)];
    low = std::min(low, v), high = std::max(high, v);
  }
  if (high - low > kFlatSpan) return false;
  auto at = [&](int x, int y) {
    return static_cast<int>(chosen[static_cast<std::size_t>(y) * static_cast<std::size_t>(across) +
                                   static_cast<std::size_t>(x)]);
  };
  auto d = [&](int index) {
    return Distortion(p, model.levels[static_cast<std::size_t>(index)], bx, by);
  };
  const bool diagonal =
      (bx > 0 && at(bx - 1, by - 1) == k) || (bx + 1 < across && at(bx + 1, by - 1) == k);
  if (!diagonal || at(bx, by - 1) == k || (bx > 0 && at(bx - 1, by) == k)) return false;
  std::uint32_t side = d(at(bx, by - 1));
  if (bx > 0) side = std::min(side, d(at(bx - 1, by)));
  return d(k) >= side;
}

std::size_t StreamSize(const std::vector<Neuron>& W, const std::vector<std::uint16_t>& index,
                       const GreyPicture& p) {
  std::vector<std::uint8_t> bytes;
  const Status s = CompressIndices(W, index, p.width, p.height, &bytes);
  EXPECT_TRUE(s.ok()) << s.message();
  return bytes.size();
}

// The choice's view as it goes, block by block: the map chosen before the
// block and encode's from it on, and the rates of the blocks chosen.
class Replay {
 public:
  Replay(const ModelCodebook& model, const GreyPicture& p, std::vector<std::uint16_t> encoded,
         double lambda)
      : model_(model), p_(p), map_(std::move(encoded)), lambda_(lambda) {}
  LookAhead At(int bx, int by) const {
    return LookAhead(model_, p_, map_, bx, by, 0, BlocksAcross(p_.height), lambda_, rates_);
  }
  // Block b took chosen[b], which cost `bits`.
  void Chose(std::size_t b, const std::vector<std::uint16_t>& chosen, std::uint32_t bits) {
    const auto across = static_cast<std::size_t>(BlocksAcross(p_.width));
    const std::size_t bx = b % across;
    std::vector<std::size_t> neighbours;
    if (bx > 0) neighbours.push_back(b - 1);
    if (b >= across) {
      neighbours.push_back(b - across);
      if (bx > 0) neighbours.push_back(b - across - 1);
      if (bx + 1 < across) neighbours.push_back(b - across + 1);
    }
    bool a_neighbours = false;
    for (std::size_t n : neighbours) a_neighbours = a_neighbours || chosen[n] == chosen[b];
    rates_.Add(a_neighbours, bits);
    map_[b] = chosen[b];
  }

 private:
  const ModelCodebook& model_;
  const GreyPicture& p_;
  std::vector<std::uint16_t> map_;
  double lambda_;
  AheadRates rates_;
};

// A block whose own error is the same either way takes the index the block
// after it can take too: a column and a row of two blocks, flat 33 then
// flat 34, with neurons flat 32, flat 34 and flat 0. Weighing itself alone
// the first block takes flat 32 (its brightness is the one predicted at
// the start, the cheaper), and the second then pays an escape or 16
// squared levels; seeing ahead both take flat 34, less error and fewer
// bits.
TEST(RateDistortionTest, ABlockTakesTheIndexThatServesTheBlockAfterIt) {
  const std::vector<Neuron> W = {NeuronOf({32, 32, 32, 32}), NeuronOf({34, 34, 34, 34}),
                                 NeuronOf({0, 0, 0, 0})};
  GreyPicture column;
  column.width = 2;
  column.height = 4;
  column.level = {33, 33, 33, 33, 34, 34, 34, 34};
  GreyPicture row;
  row.width = 4;
  row.height = 2;
  row.level = {33, 33, 34, 34, 33, 33, 34, 34};
  for (const GreyPicture* p : {&column, &row}) {
    for (double lambda : {0.25, 1.0, 4.0, 8.0}) {
      SCOPED_TRACE((p == &column ? "column, lambda " : "row, lambda ") + std::to_string(lambda));
      EXPECT_EQ(EncodeRateDistortion(*p, W, lambda), (std::vector<std::uint16_t>{1, 1}));
    }
  }
}

// A sky half-way between two neurons, flat 50 and flat 52: each block
// row starts at the left edge on a block that matches one of them (53 or
// 49, by turns), and from there on the sky is as near either. The left
// neighbour's index costing least, each row ran on with its own start's
// index, under a row of the other: thin stripes, each one block row high.
// Counting the step the error makes across each block's top edge, the
// rows below the first take the index above them, past the edge blocks.
// An even and an odd width (the last block half outside), over lambdas
// about 0.3 bpp's.
TEST(RateDistortionTest, ASkyBetweenTwoNeuronsShowsNoStripes) {
  const std::vector<Neuron> W = {NeuronOf({50, 50, 50, 50}), NeuronOf({52, 52, 52, 52}),
                                 NeuronOf({20, 20, 20, 20}), NeuronOf({40, 40, 40, 40})};
  for (int width : {40, 41}) {
    const GreyPicture sky = LevelPicture(width, 24, [](int x, int y) {
      if (x < 4) return y / 2 % 2 == 0 ? 55 : 47;
      return 51;
    });
    for (double lambda : {4.0, 8.0, 16.0}) {
      SCOPED_TRACE(std::to_string(width) + " wide, lambda " + std::to_string(lambda));
      const std::vector<std::uint16_t> map = EncodeRateDistortion(sky, W, lambda, 1);
      const int across = BlocksAcross(width), down = BlocksAcross(sky.height);
      int unlike = 0;  // sky blocks whose index is not the one above
      for (int by = 1; by < down; ++by) {
        for (int bx = 1; bx < across; ++bx) {
          const std::size_t b = static_cast<std::size_t>(by * across + bx);
          unlike += map[b] != map[b - static_cast<std::size_t>(across)] ? 1 : 0;
        }
      }
      EXPECT_LE(unlike, 2 * (down - 1)) << "of " << (down - 1) * (across - 1);
    }
  }
}

// A sky of level 47 under six block rows of a diagonal pattern of two
// neurons, (47 48 48 48) and flat 46, two blocks of each by turns along a
// row, each row one block to the left of the row above. Over the sky the
// two are nearly as near (3 and 4 squared levels), and each block's
// up-right neighbour holds the index the pattern goes on with: its flag
// grew cheapest, and the sky ran on with the stripes. Weighing a diagonal
// neighbour's index in a flat block only where it is nearer than the left
// and up ones', the sky takes no block's index from its up-right
// neighbour where the one above differs (but for a few at the right edge,
// which has no up-right). An even and an odd width, at lambdas where the
// stripes ran on.
TEST(RateDistortionTest, ASkyUnderADiagonalPatternShowsNoStripes) {
  const std::array<std::array<unsigned, 4>, 2> pattern = {{{47, 48, 48, 48}, {46, 46, 46, 46}}};
  const std::vector<Neuron> W = {NeuronOf(pattern[0]), NeuronOf(pattern[1]),
                                 NeuronOf({20, 20, 20, 20}), NeuronOf({55, 55, 55, 55})};
  constexpr int kPatternRows = 6;
  for (int width : {40, 41}) {
    const GreyPicture sky = LevelPicture(width, 48, [&](int x, int y) {
      const int bx = x / 2, by = y / 2;
      if (by >= kPatternRows) return 47;
      const auto& w = pattern[static_cast<std::size_t>((bx + by) % 4 / 2)];
      return static_cast<int>(w[static_cast<std::size_t>(y % 2 * 2 + x % 2)]);
    });
    for (double lambda : {4.0, 8.0}) {
      SCOPED_TRACE(std::to_string(width) + " wide, lambda " + std::to_string(lambda));
      const std::vector<std::uint16_t> map = EncodeRateDistortion(sky, W, lambda, 1);
      const int across = BlocksAcross(width), down = BlocksAcross(sky.height);
      auto at = [&](int bx, int by) {
        return map[static_cast<std::size_t>(by) * static_cast<std::size_t>(across) +
                   static_cast<std::size_t>(bx)];
      };
      int diagonal = 0;  // sky blocks holding the up-right's index, not the up's
      for (int by = kPatternRows + 1; by < down; ++by) {
        for (int bx = 0; bx + 1 < across; ++bx)
          diagonal += at(bx, by) == at(bx + 1, by - 1) && at(bx, by) != at(bx, by - 1) ? 1 : 0;
      }
      EXPECT_LE(diagonal, down - kPatternRows - 1) << "of " << (down - kPatternRows - 1) * across;
    }
  }
}

// Each slice is chosen from its own rows alone: the look-ahead stops at
// its last row, so a slice's indices are those of the picture made of its
// rows. Slices of 3 block rows over 8, 9 and 10 rows (the last slice two
// rows, whole, one row).
TEST(RateDistortionTest, ASliceIsChosenFromItsOwnRows) {
  const std::vector<Neuron> W = Codebook(200, 11);
  constexpr int kSliceRows = 3;
  for (int height : {15, 18, 19}) {
    SCOPED_TRACE(std::to_string(height) + " rows");
    const GreyPicture p = Grainy(29, height, 12);
    StreamOptions options;
    options.slice_rows = kSliceRows;
    std::vector<std::uint8_t> bytes;
    Status s = CompressRateDistortion(p, W, 4, 2, &bytes, nullptr, Matching::kDot, options);
    ASSERT_TRUE(s.ok()) << s.message();
    DecodedIndices decoded;
    s = DecompressIndices(bytes, W, &decoded);
    ASSERT_TRUE(s.ok()) << s.message();
    const auto across = static_cast<std::size_t>(BlocksAcross(p.width));
    for (int top = 0; 2 * top < height; top += kSliceRows) {
      GreyPicture rows;
      rows.width = p.width;
      rows.height = std::min(height - 2 * top, 2 * kSliceRows);
      rows.level.assign(p.level.begin() + 2 * top * p.width,
                        p.level.begin() + (2 * top + rows.height) * p.width);
      const std::vector<std::uint16_t> own = EncodeRateDistortion(rows, W, 4);
      const auto first = decoded.index.begin() +
                         static_cast<std::ptrdiff_t>(static_cast<std::size_t>(top) * across);
      const std::vector<std::uint16_t> in_stream(first,
                                                 first + static_cast<std::ptrdiff_t>(own.size()));
      EXPECT_EQ(in_stream, own) << "the slice from block row " << top;
    }
  }
}

// lambda 0 is encode's map by either matching, and its stream is an
// ordinary one that reads back as that map.
TEST(RateDistortionTest, LambdaZeroIsEncodesMap) {
  const GreyPicture p = Grainy(37, 23, 1);
  const std::vector<Neuron> W = Codebook(120, 2);
  EXPECT_EQ(EncodeRateDistortion(p, W, 0), Encode(p, W));
  EXPECT_EQ(EncodeRateDistortion(p, W, -0.0), Encode(p, W));
  for (Matching match : {Matching::kDot, Matching::kDistance}) {
    const std::vector<std::uint16_t> map = Encode(p, W, 0, nullptr, match);
    EXPECT_EQ(EncodeRateDistortion(p, W, 0, 0, match), map);
    std::vector<std::uint8_t> bytes;
    Status s = CompressRateDistortion(p, W, 0, 0, &bytes, nullptr, match);
    ASSERT_TRUE(s.ok()) << s.message();
    DecodedIndices decoded;
    s = DecompressIndices(bytes, W, &decoded);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(decoded.index, map);
  }
  EXPECT_NE(Encode(p, W, 0, nullptr, Matching::kDistance), Encode(p, W));
}

// Replayed through the model, every block's choice weighs no more than any
// candidate the choice must have weighed: encode's index, the neighbours'
// chosen indices, and the neurons nearest encode's (found here by sorting
// every neuron). On codebooks one either side of the pieces (256 neurons)
// the neighbours are sought in, on one thread and on three, with the same
// map from both; by either matching (encode's index then the block's
// nearest by D).
TEST(RateDistortionTest, EachChoiceWeighsNoMoreThanAnyCandidate) {
  const GreyPicture p = Grainy(41, 31, 3);
  for (int n : {2, 9, 255, 256, 257, 513}) {
    const std::vector<Neuron> W = Codebook(n, static_cast<unsigned>(n));
    const ModelCodebook model = MakeModelCodebook(W);
    for (Matching match : {Matching::kDot, Matching::kDistance}) {
      const std::vector<std::uint16_t> encoded = Encode(p, W, 0, nullptr, match);
      for (double lambda : {0.5, 4.0, 30.0}) {
        SCOPED_TRACE(std::to_string(n) + " neurons, lambda " + std::to_string(lambda) +
                     (match == Matching::kDot ? ", dot" : ", distance"));
        const std::vector<std::uint16_t> chosen = EncodeRateDistortion(p, W, lambda, 1, match);
        EXPECT_EQ(EncodeRateDistortion(p, W, lambda, 3, match), chosen);
        const int across = BlocksAcross(p.width);
        IndexMapCoder coder(model, across, SliceModel(StreamOptions{}.tools));
        Replay replay(model, p, encoded, lambda);
        for (std::size_t b = 0; b < chosen.size(); ++b) {
          const int bx = static_cast<int>(b % static_cast<std::size_t>(across)),
                    by = static_cast<int>(b / static_cast<std::size_t>(across));
          const LookAhead ahead = replay.At(bx, by);
          const TopStep step(model, p,
                             by > 0 ? &chosen[b - static_cast<std::size_t>(across + bx)] : nullptr,
                             bx, by, lambda);
          auto weight = [&](int k) {
            const auto& w = model.levels[static_cast<std::size_t>(k)];
            return Weighed(Distortion(p, w, bx, by) + ahead.Extra(k) + step.Of(w), lambda,
                           coder.NextCost(static_cast<std::uint16_t>(k)));
          };
          std::vector<int> candidates = {encoded[b]};
          if (bx > 0) candidates.push_back(chosen[b - 1]);
          if (by > 0) {
            const std::size_t up = b - static_cast<std::size_t>(across);
            candidates.push_back(chosen[up]);
            if (bx > 0) candidates.push_back(chosen[up - 1]);
            if (bx + 1 < across) candidates.push_back(chosen[up + 1]);
          }
          std::vector<std::pair<std::uint32_t, int>> others;
          const auto& e = model.levels[encoded[b]];
          for (int k = 0; k < n; ++k) {
            if (k == encoded[b]) continue;
            std::uint32_t d = 0;
            for (std::size_t i = 0; i < 4; ++i) {
              const int diff = model.levels[static_cast<std::size_t>(k)][i] - e[i];
              d += static_cast<std::uint32_t>(diff * diff);
            }
            others.emplace_back(d, k);
          }
          std::sort(others.begin(), others.end());
          for (std::size_t i = 0; i < others.size() && i < kNearestWeighed; ++i)
            candidates.push_back(others[i].second);
          const double own = weight(chosen[b]);
          for (int k : candidates) {
            if (LeftOut(p, model, chosen, bx, by, k)) continue;
            ASSERT_LE(own, weight(k)) << "block " << b << ", neuron " << k;
          }
          replay.Chose(b, chosen, coder.NextCost(chosen[b]));
          coder.AddBlock(chosen[b]);
        }
      }
    }
  }
}

// On codebooks of up to 1 + kNearestWeighed neurons every neuron is a
// candidate, so each block's choice is the least J over the whole
// codebook, found here by weighing every neuron: the neighbours' indices
// first (left, up, up-left, up-right, each once), then the others by D,
// then by index, the first of equal J winning. Over pictures of soft
// slopes and of hard edges and weights up to where the rate decides
// nearly everything.
TEST(RateDistortionTest, OnSmallCodebooksEachChoiceIsTheLeastOverEveryNeuron) {
  for (int n = 2; n <= 1 + kNearestWeighed; ++n) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
      const std::vector<Neuron> W = Codebook(n, 100 * seed + static_cast<unsigned>(n));
      const ModelCodebook model = MakeModelCodebook(W);
      for (const GreyPicture& p : {Grainy(23, 17, seed), Edges(23, 17, seed)}) {
        for (double lambda : {0.5, 4.0, 30.0, 200.0, 1000.0}) {
          SCOPED_TRACE(std::to_string(n) + " neurons, seed " + std::to_string(seed) + ", lambda " +
                       std::to_string(lambda));
          const std::vector<std::uint16_t> chosen = EncodeRateDistortion(p, W, lambda, 1);
          const int across = BlocksAcross(p.width);
          IndexMapCoder coder(model, across, SliceModel(StreamOptions{}.tools));
          Replay replay(model, p, Encode(p, W), lambda);
          for (std::size_t b = 0; b < chosen.size(); ++b) {
            const int bx = static_cast<int>(b % static_cast<std::size_t>(across)),
                      by = static_cast<int>(b / static_cast<std::size_t>(across));
            const LookAhead ahead = replay.At(bx, by);
            std::vector<int> order;
            auto add = [&](int k) {
              if (std::find(order.begin(), order.end(), k) == order.end()) order.push_back(k);
            };
            if (bx > 0) add(chosen[b - 1]);
            if (by > 0) {
              const std::size_t up = b - static_cast<std::size_t>(across);
              add(chosen[up]);
              if (bx > 0) add(chosen[up - 1]);
              if (bx + 1 < across) add(chosen[up + 1]);
            }
            std::vector<std::pair<std::uint32_t, int>> others;
            for (int k = 0; k < n; ++k) {
              others.emplace_back(Distortion(p, model.levels[static_cast<std::size_t>(k)], bx, by),
                                  k);
            }
            std::sort(others.begin(), others.end());
            for (const auto& [d, k] : others) add(k);
            const TopStep step(
                model, p, by > 0 ? &chosen[b - static_cast<std::size_t>(across + bx)] : nullptr, bx,
                by, lambda);
            int best = -1;
            double best_j = 0;
            for (int k : order) {
              if (LeftOut(p, model, chosen, bx, by, k)) continue;
              const auto& w = model.levels[static_cast<std::size_t>(k)];
              const double j = Weighed(Distortion(p, w, bx, by) + ahead.Extra(k) + step.Of(w),
                                       lambda, coder.NextCost(static_cast<std::uint16_t>(k)));
              if (best < 0 || j < best_j) best = k, best_j = j;
            }
            ASSERT_EQ(chosen[b], best) << "block " << b;
            replay.Chose(b, chosen, coder.NextCost(chosen[b]));
            coder.AddBlock(chosen[b]);
          }
        }
      }
    }
  }
}

// Past an odd width or height, the pixels a block repeats count for
// nothing: the neuron matching only the pixels inside wins, where counting
// the repeated ones would choose the flat neuron.
TEST(RateDistortionTest, OnlyThePixelsInsideCount) {
  const struct {
    const char* name;
    int width, height;
    std::array<unsigned, 4> inside_match;
  } cases[] = {
      {"one column", 1, 2, {10, 60, 10, 60}},
      {"one row", 2, 1, {10, 10, 60, 60}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GreyPicture p;
    p.width = c.width;
    p.height = c.height;
    p.level.assign(2, 10);
    const std::vector<Neuron> W = {NeuronOf(c.inside_match), NeuronOf({14, 14, 14, 14})};
    EXPECT_EQ(EncodeRateDistortion(p, W, 0.001), std::vector<std::uint16_t>{0});
  }
}

// Two blocks, flat 32 and flat 34, and neurons flat 32, flat 34 and flat 0:
// the second block's own neuron costs it no error and the escape's bits,
// its left neighbour's 16 squared levels and one flag. Their bits, from
// the model after the first block, give the lambda where the neighbour
// starts to win: one either side of it, each is chosen.
TEST(RateDistortionTest, ANeighbourBeatsTheNearestPastItsLambda) {
  GreyPicture p;
  p.width = 4;
  p.height = 2;
  p.level = {32, 32, 34, 34, 32, 32, 34, 34};
  const std::vector<Neuron> W = {NeuronOf({32, 32, 32, 32}), NeuronOf({34, 34, 34, 34}),
                                 NeuronOf({0, 0, 0, 0})};
  const ModelCodebook model = MakeModelCodebook(W);
  IndexMapCoder coder(model, 2, SliceModel(StreamOptions{}.tools));
  coder.AddBlock(0);
  const double flag = coder.NextCost(0) / 65536.0, escape = coder.NextCost(1) / 65536.0;
  ASSERT_GT(escape, flag);
  const double turn = 16 / (escape - flag);
  EXPECT_EQ(EncodeRateDistortion(p, W, 0.99 * turn), (std::vector<std::uint16_t>{0, 1}));
  EXPECT_EQ(EncodeRateDistortion(p, W, 1.01 * turn), (std::vector<std::uint16_t>{0, 0}));
}

// As lambda grows the stream does not.
TEST(RateDistortionTest, TheStreamShrinksAsLambdaGrows) {
  const GreyPicture p = Grainy(96, 64, 5);
  const std::vector<Neuron> W = Codebook(400, 6);
  std::size_t last = StreamSize(W, Encode(p, W), p);
  for (double lambda : {0.5, 1.0, 2.0, 4.0, 8.0, 16.0, 64.0, 1000.0}) {
    const std::size_t size = StreamSize(W, EncodeRateDistortion(p, W, lambda), p);
    EXPECT_LE(size, last) << lambda;
    last = size;
  }
}

// The rate limit is the least rate whose J reaches the best: one rate
// below it weighs less, it weighs as much or more. Lambdas with and
// without an exact binary fraction, bests at, just past and far past d,
// and a best no rate below the limit reaches.
TEST(RateDistortionTest, TheRateLimitIsTheLeastRateThatReachesTheBest) {
  struct Case {
    double d, lambda, best;
  };
  const Case cases[] = {
      {0, 4, 0},      {10, 4, 10},       {10, 4, 10.000001}, {10, 4, 10 + 4.0 / 65536},
      {10, 0.1, 11},  {10, 0.1, 10.3},   {37, 0.5, 41.75},   {4, 30, 1000},
      {0, 1e-3, 0.7}, {100, 3.3, 163.9}, {7, 1e-12, 8},      {0, 1000, 1e-9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.d) + " " + std::to_string(c.lambda) + " " +
                 std::to_string(c.best));
    const std::uint32_t r = RateLimit(c.d, c.lambda, c.best);
    if (r < kNoRateLimit) {
      EXPECT_GE(Weighed(c.d, c.lambda, r), c.best);
    }
    if (r > 0) {
      EXPECT_LT(Weighed(c.d, c.lambda, r - 1), c.best);
    }
  }
  EXPECT_EQ(RateLimit(10, 4, 10), 0u);
  EXPECT_EQ(RateLimit(7, 1e-12, 8), kNoRateLimit);
}

// compress --lambda's stream is CompressIndices' of the weighed map, coded
// as it is chosen: on pictures of odd and even sizes, lambda 0 among them.
TEST(RateDistortionTest, TheStreamIsTheWeighedMapsStream) {
  const std::vector<Neuron> W = Codebook(300, 7);
  struct Size {
    int width, height;
  };
  for (const Size s : {Size{1, 1}, Size{1, 9}, Size{33, 2}, Size{40, 27}}) {
    const GreyPicture p = Grainy(s.width, s.height, 8);
    for (double lambda : {0.0, 0.5, 4.0, 30.0}) {
      SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height) + " at " +
                   std::to_string(lambda));
      // With the block-edge filter the map's least error names, and
      // without.
      const std::vector<std::uint16_t> map = EncodeRateDistortion(p, W, lambda);
      for (const bool deblock : {true, false}) {
        std::vector<std::uint8_t> bytes, expected;
        StreamOptions stream;
        stream.deblock = deblock;
        Status s = CompressRateDistortion(p, W, lambda, 2, &bytes, nullptr, Matching::kDot, stream);
        ASSERT_TRUE(s.ok()) << s.message();
        StreamOptions plain;
        plain.tools = plain.tools.WithDeblock(deblock ? ChooseDeblock(p, W, map) : 0);
        s = CompressIndices(W, map, p.width, p.height, &expected, plain);
        ASSERT_TRUE(s.ok()) << s.message();
        EXPECT_EQ(bytes, expected) << "deblock " << deblock;
      }
    }
  }
  std::vector<std::uint8_t> untouched = {1, 2, 3};
  const Status s = CompressRateDistortion(Grainy(4, 4, 1), {}, 4, 1, &untouched);
  EXPECT_EQ(s.code(), StatusCode::kBadArgument);
  EXPECT_EQ(s.message(), "a codebook of 0 neurons (1 .. 65535 can be coded)");
  EXPECT_EQ(untouched, (std::vector<std::uint8_t>{1, 2, 3}));
  // What CompressIndices refuses in the options is refused at any lambda:
  // a tool this build does not know, and a restoration filter given (none
  // fitted) with a weight past the limit, which no reader would take.
  StreamOptions unknown;
  unknown.tools.bits |= 1u << 5;
  StreamOptions wide;
  wide.restore = false;
  wide.filter = RestoreFilter{};
  wide.filter->weight[2][7] = kRestoreLimit + 1;
  const std::pair<StreamOptions, std::string> refused[] = {{unknown, "this cbtool does not know"},
                                                           {wide, "weight of 512"}};
  for (const double lambda : {0.0, 4.0}) {
    for (const auto& [options, said] : refused) {
      SCOPED_TRACE(said + " at " + std::to_string(lambda));
      const Status r = CompressRateDistortion(Grainy(6, 5, 2), W, lambda, 1, &untouched, nullptr,
                                              Matching::kDot, options);
      EXPECT_EQ(r.code(), StatusCode::kBadArgument) << r.message();
      EXPECT_NE(r.message().find(said), std::string::npos) << r.message();
      EXPECT_EQ(untouched, (std::vector<std::uint8_t>{1, 2, 3}));
    }
  }
}

}  // namespace

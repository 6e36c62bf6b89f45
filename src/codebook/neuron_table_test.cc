// The neuron table on its own: random sequences of adds and moves, checked
// after every step against a plain array of neurons, its bookkeeping
// against its own invariants, and every search against a plain loop.
#include "codebook/neuron_table.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "codebook/normalize.h"
#include "codebook/trainer.h"

namespace {

// The winner over the plain array, neuron by neuron in order.
Winner PlainSearch(const std::vector<Neuron>& W, const float* X, float threshold, int hidden = -1) {
  Winner best;
  for (int i = 0; i < static_cast<int>(W.size()); ++i) {
    if (i == hidden) continue;
    const float value = DotProduct(W[static_cast<std::size_t>(i)].data(), X);
    if (value >= threshold && Beats(value, i, best.value, best.number)) best = {i, value};
  }
  return best;
}

bool SameBits(const std::vector<Neuron>& a, const std::vector<Neuron>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (int j = 0; j < 5; ++j) {
      if (std::bit_cast<std::uint32_t>(a[i][j]) != std::bit_cast<std::uint32_t>(b[i][j]))
        return false;
    }
  }
  return true;
}

// A window's vector: four levels through Normaliza_X, often near the ones
// before so that neurons crowd together in brightness.
Neuron WindowVector(std::mt19937& g, int around) {
  std::uint16_t x[5];
  for (int i = 0; i < 4; ++i) {
    const int level = std::clamp(around + static_cast<int>(g() % 9) - 4, 0, 63);
    x[i] = static_cast<std::uint16_t>(4 * level);
  }
  Neuron X;
  Normaliza_X(x, X.data(), 4);
  return X;
}

TEST(NeuronTableTest, RandomAddsAndMovesMatchAPlainArray) {
  std::vector<SearchFunction> kernels = {SearchScalar};
  if (Avx2Available()) kernels.push_back(SearchAvx2);
  const struct {
    float R0;
    int limit;
    double alfa_high;  // moves go up to this learning rate
    bool poison;       // now and then a weight that is not finite
    int grow_to = 0;   // adds stop at this size (0: at the limit); moves go on
  } cases[] = {
      {0.1f, 600, 1.0, false},
      {0.02f, 3000, 1.0, false},
      {0.3f, 200, 2.5, false},
      {0.0f, 300, 1.0, false},
      {2.0f, 100, 1.0, false},
      {0.05f, 400, 1.0, true},
      // One short of the size where the order is built, at it, one past.
      {0.05f, 400, 1.0, false, NeuronTable::kOrderFrom - 1},
      {0.05f, 400, 1.0, false, NeuronTable::kOrderFrom},
      {0.05f, 400, 1.0, false, NeuronTable::kOrderFrom + 1},
      {0.05f, 400, 2.5, true, NeuronTable::kOrderFrom},
  };
  for (SearchFunction search : kernels) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << "R0 " << c.R0 << " limit " << c.limit << " alfa up to " << c.alfa_high
                   << (c.poison ? " with NaN" : "") << " growing to " << c.grow_to);
      std::mt19937 g(static_cast<unsigned>(c.limit));
      const float threshold = RadiusThreshold(c.R0);
      NeuronTable table(c.limit, threshold, search);
      std::vector<Neuron> W;
      for (int step = 0; step < 4 * c.limit && !table.full(); ++step) {
        const int around = static_cast<int>(g() % 64);
        const bool grows = c.grow_to == 0 || table.size() < c.grow_to;
        if (W.empty() || (grows && g() % 3 == 0)) {
          const Neuron X = WindowVector(g, around);
          table.Add(X.data());
          W.push_back(X);
        } else {
          const int i = static_cast<int>(g() % W.size());
          const Neuron X = WindowVector(g, around);
          const double alfa = std::uniform_real_distribution<double>(0, c.alfa_high)(g);
          Neuron w = W[static_cast<std::size_t>(i)];
          for (int j = 0; j < 5; ++j) {
            w[j] = static_cast<float>(w[j] + static_cast<float>((X[j] - w[j]) * alfa));
          }
          if (c.poison && g() % 200 == 0) w[g() % 5] = std::numeric_limits<float>::infinity();
          table.Move(i, w.data());
          W[static_cast<std::size_t>(i)] = w;
        }
        const Status s = table.CheckInvariants();
        ASSERT_TRUE(s.ok()) << "step " << step << ": " << s.message();
        ASSERT_EQ(table.size(), static_cast<int>(W.size()));
        if (step % 7 == 0) {
          ASSERT_TRUE(SameBits(table.Neurons(), W)) << "step " << step;
          for (int k = 0; k < 4; ++k) {
            const Neuron X = WindowVector(g, static_cast<int>(g() % 64));
            const ProjectionInterval interval = table.IntervalFor(X.data());
            const Winner a = table.Search(X.data(), interval),
                         b = PlainSearch(W, X.data(), threshold);
            ASSERT_EQ(a.number, b.number) << "step " << step;
            if (a.number >= 0) {
              ASSERT_EQ(std::bit_cast<std::uint32_t>(a.value),
                        std::bit_cast<std::uint32_t>(b.value));
            }
            const int hidden = static_cast<int>(g() % W.size());
            ASSERT_EQ(table.SearchWithout(hidden, X.data(), interval).number,
                      PlainSearch(W, X.data(), threshold, hidden).number)
                << "step " << step;
          }
        }
      }
      ASSERT_TRUE(SameBits(table.Neurons(), W));
    }
  }
}

TEST(NeuronTableTest, TheHashFollowsTheNeurons) {
  NeuronTable table(100, RadiusThreshold(0.1f), SearchScalar);
  std::mt19937 g(3);
  for (int i = 0; i < 40; ++i) table.Add(WindowVector(g, i).data());
  table.StartHashing();
  const std::uint64_t before = table.hash();
  float w[5], moved[5];
  table.Load(7, w);
  std::copy(w, w + 5, moved);
  moved[2] = std::nextafter(moved[2], 1.0f);
  table.Move(7, moved);
  EXPECT_TRUE(table.CheckInvariants().ok()) << table.CheckInvariants().message();
  EXPECT_NE(table.hash(), before);
  table.Move(7, w);
  EXPECT_EQ(table.hash(), before) << "the same neurons, the same hash";
}

}  // namespace

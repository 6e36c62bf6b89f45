// Matching a block vector by the trainer's dot product (vq/vq.h's
// BlockMatcher) trying few neurons: the neurons cut into leaves of up to
// kLeafNeurons near one another, each with the centre and the radius of a
// ball holding them. A search takes the products of the leaf whose centre
// is nearest the vector, then of the leaves whose ball comes near enough
// to hold a neuron as good as the best of those (README.md, "Matching by
// dot product"), and gives the neuron the search over every neuron gives:
// the largest product, the highest number among equal ones. Two kernels,
// plain loops and AVX2 + FMA, give the same neuron (and take the same
// leaves: every float is rounded the same way in both).
#ifndef CBGEN_VQ_LEAF_MATCH_H_
#define CBGEN_VQ_LEAF_MATCH_H_

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "codebook/neuron.h"
#include "codebook/search.h"

inline constexpr int kLeafNeurons = 8;

// Fewer neurons than this are better searched whole.
inline constexpr std::size_t kLeastLeafNeurons = 64;

// The longest vector (squared) the leaves' bound holds for: a block's is 1
// to a float's rounding.
inline constexpr float kLeafVectorLength2 = 1.01f;

class LeafTable {
 public:
  // Whether the leaves' bound holds for `neurons`: kLeastLeafNeurons of
  // them at least, every weight finite, every neuron no longer than 2.
  static bool Holds(std::span<const Neuron> neurons);
  // `neurons` as Holds() wants them.
  explicit LeafTable(std::span<const Neuron> neurons);

  int leaves() const { return leaves_; }

 private:
  friend int LeafMatchPlain(const LeafTable& t, const float* X);
  friend int LeafMatchAvx2(const LeafTable& t, const float* X);

  struct Free {
    void operator()(float* p) const;
  };
  // Leaf l's weights side by side, leaf after leaf: component j of its
  // neuron i at kLeafWeights x l + 8 j + i (NaN past a short leaf's last
  // neuron), aligned to 32 bytes; that neuron's number at number_[8 l + i].
  static constexpr int kLeafWeights = 5 * kLeafNeurons;
  std::unique_ptr<float[], Free> weight_;
  std::vector<int> number_;
  int leaves_ = 0;
  int stride_ = 0;  // the leaves to a whole 8
  // Component j of leaf l's centre at j x stride_ + l, and its squared
  // length at l; past the leaves, far from every block vector.
  std::vector<float> centre_, centre2_;
  std::vector<float> radius_;  // stride_ of them, 0 past the leaves
  float length2_ = 0;          // no neuron's squared length larger
};

// The number of the neuron of the largest product with X, the highest of
// equal ones, for a vector X of squared length at most kLeafVectorLength2
// (a block's, BlockVector). The AVX2 one only on a CPU with AVX2 and FMA
// (Avx2Available()).
int LeafMatchPlain(const LeafTable& t, const float* X);
int LeafMatchAvx2(const LeafTable& t, const float* X);
using LeafMatchFunction = int (*)(const LeafTable& t, const float* X);
// The fastest this CPU runs.
LeafMatchFunction ChosenLeafMatch();

#endif  // CBGEN_VQ_LEAF_MATCH_H_

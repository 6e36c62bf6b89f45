// The trainer's table of neurons: their weights, and an order of them by
// brightness that lets a search visit only the neurons that can reach the
// threshold. Why that is exact: README.md, "1. Only neurons that can reach
// the threshold are searched".
#ifndef CBGEN_CODEBOOK_NEURON_TABLE_H_
#define CBGEN_CODEBOOK_NEURON_TABLE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "codebook/neuron.h"
#include "codebook/search.h"
#include "platform/status.h"

// The projections a neuron no longer than `length` must have to reach the
// threshold with a window vector (README.md, "The bound"). One worked out
// for a larger length holds for a smaller one too.
struct ProjectionInterval {
  double length = -1;  // the length it was worked out for; -1: not worked out
  double low = 0;
  double high = 0;
  bool empty = false;  // no neuron that long can reach the threshold
};

// The winner of a search: the neuron's number (-1 when none reaches the
// threshold) and its value.
struct Winner {
  int number = -1;
  float value = 0;
  int slot = -1;  // where the table holds it, until the table changes (LoadWinner)
};

class NeuronTable {
 public:
  // A table of fewer neurons than this is searched whole and keeps no
  // order; the order is built when it reaches this size (README.md, "A
  // small table is searched whole").
  static constexpr int kOrderFrom = 160;

  // A table of at most `limit` neurons (2 .. kMaxTable, platform/limits.h), searched
  // with `search` against `threshold`. Throws std::bad_alloc when there is
  // no memory for it.
  NeuronTable(int limit, float threshold, SearchFunction search);
  NeuronTable(const NeuronTable&) = delete;
  NeuronTable& operator=(const NeuronTable&) = delete;

  int size() const { return n_; }
  int limit() const { return limit_; }
  bool full() const { return n_ >= limit_; }
  float threshold() const { return threshold_; }
  // Goes up with every change of the table.
  std::uint64_t generation() const { return generation_; }

  // Neuron `number`'s five weights; the winner's, from where the search
  // found it.
  void Load(int number, float* w) const;
  void LoadWinner(const Winner& winner, float* w) const { t_.Get(winner.slot, w); }
  // A new neuron with weights X_Norm, numbered size() before the call. The
  // table must not be full.
  void Add(const float* X_Norm);
  // Neuron `number` takes the weights w.
  void Move(int number, const float* w);

  // X_Norm's interval for the table as it is now; not worked out (length -1)
  // when the table is searched whole anyway.
  ProjectionInterval IntervalFor(const float* X_Norm) const;
  // The winner for window vector X_Norm. `worked_out` is its interval,
  // worked out before (used when worked out for the length the table has
  // now).
  Winner Search(const float* X_Norm, const ProjectionInterval& worked_out) const;
  // The winner for X_Norm among every neuron but `hidden`.
  Winner SearchWithout(int hidden, const float* X_Norm, const ProjectionInterval& interval);

  // Between StartHashing and StopHashing the table keeps a hash of its
  // neurons (numbers and weights): equal tables, equal hashes.
  void StartHashing();
  void StopHashing() { hashing_ = false; }
  std::uint64_t hash() const { return hash_; }

  // The neurons in order of creation.
  std::vector<Neuron> Neurons() const;

  // Whether the table's bookkeeping agrees with its neurons: positions and
  // numbers, the NaN past them, the order, the bucket counts, the tail,
  // the length bound, the hash. kDamaged naming the first that does not.
  // Debug builds check it after every change.
  Status CheckInvariants() const;

 private:
  // Buckets of projections over [-1, 1], to start the searches of the
  // sorted projections near their answer.
  static constexpr int kBuckets = 2048;
  // New neurons wait unsorted in a tail of at most this many, searched
  // whole.
  static constexpr int kTail = 16;

  std::uint64_t NeuronHash(int number, int p) const;
  void NoteLength(int p);
  template <bool after>
  int FirstPosition(double x, int limit) const;
  void BuildOrder();
  void Place(int p, const float* w, int number, double projection);
  void MergeTail();
  void Resort(int p);
  void Changed();
  double& ProjectionAt(int p) { return projection_[static_cast<std::size_t>(p)]; }
  double ProjectionAt(int p) const { return projection_[static_cast<std::size_t>(p)]; }

  int limit_;
  float threshold_;
  SearchFunction search_;
  int n_ = 0;
  std::uint64_t generation_ = 1;
  // Until `ordered_`, neuron i is at position i and nothing else is kept:
  // no projections, bucket counts or length bound. Then sorted by
  // projection while `sorted_`; position_[i] is where neuron i is.
  // Positions [0, sorted_n_) are sorted, [sorted_n_, n_) are the tail.
  bool ordered_ = false;
  bool sorted_ = true;
  int sorted_n_ = 0;
  double length_ = 0;          // at least the length of every neuron
  double largest_square_ = 0;  // the largest squared length noted
  std::vector<double> projection_;
  std::vector<int> position_;
  // below_[k]: how many projections of the sorted part lie below the k-th
  // bucket boundary.
  std::vector<int> below_;
  bool hashing_ = false;
  std::uint64_t hash_ = 0;
  SearchTable t_;
};

#endif  // CBGEN_CODEBOOK_NEURON_TABLE_H_

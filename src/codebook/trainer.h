// The competitive layer fed a stream of 2 x 2 windows: each window's vector
// pulls the best neuron within the radius towards itself, or becomes a new
// neuron. Windows come a row at a time, as runs of alike windows, so that
// the shortcuts of README.md ("The fast trainer") apply; the neurons are
// those the window-by-window rule gives, bit for bit.
#ifndef CBGEN_CODEBOOK_TRAINER_H_
#define CBGEN_CODEBOOK_TRAINER_H_

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "block/block.h"
#include "codebook/neuron.h"
#include "codebook/search.h"

// What a training tells whoever watches it. Every call has a default that
// does nothing.
class TrainingObserver {
 public:
  virtual ~TrainingObserver() = default;
  // The window at (VarX, VarY) grew a neuron.
  virtual void NewNeuron(long long /*VarX*/, long long /*VarY*/) {}
  // Row `row` (1-based) of `rows` rows of windows is done, with `neurons`.
  virtual void RowDone(long long /*row*/, long long /*rows*/, int /*neurons*/) {}
  // A moment to attend to the display, in a long stretch of work.
  virtual void Attend() {}
};

// The radius threshold 1 - R0 * R0 / 2, in double, rounded to float.
inline float RadiusThreshold(float R0) {
  return static_cast<float>(1.0 - static_cast<double>(R0) * static_cast<double>(R0) / 2.0);
}

class Trainer {
 public:
  // A layer of at most `limit` neurons (2 .. kMaxTable, platform/limits.h), for radius
  // R0 and learning rate alfa, searched with `search`, told to `observer`
  // (may be null). Throws std::bad_alloc when there is no memory for it.
  Trainer(float R0, float alfa, int limit, SearchFunction search = ChosenSearch(),
          TrainingObserver* observer = nullptr);
  ~Trainer();
  Trainer(const Trainer&) = delete;
  Trainer& operator=(const Trainer&) = delete;

  // A row of windows, keys[k] at (VarX + 2 k, VarY), in order. Returns
  // false once the table is full: the windows after the one that filled it
  // are not taken.
  bool TakeRow(std::span<const std::uint32_t> keys, long long VarX, long long VarY);
  // `count` windows of four zeros, such as a stretch off the screen; they
  // are no windows the observer is told of. Returns false once the table is
  // full.
  bool TakeZeros(long long count);

  bool full() const;
  int size() const;
  // The windows taken so far: those of rows up to the one that filled the
  // table, and every window of each stretch of zeros, whole.
  long long windows() const;
  // The neurons in order of creation.
  std::vector<Neuron> Neurons() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

#endif  // CBGEN_CODEBOOK_TRAINER_H_

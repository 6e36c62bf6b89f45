// Training on a set of pictures, as `cbtool train` and `sweep --set` do:
// every picture's blocks in grey levels at its own size, row by row, the
// pictures in order, fed to the same trainer cbgen runs.
#ifndef CBGEN_STUDY_TRAIN_H_
#define CBGEN_STUDY_TRAIN_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "codebook/neuron.h"
#include "picture/picture_set.h"

struct SetTraining {
  bool full = false;           // the table filled up
  std::vector<Neuron> W;       // the neurons (when not full)
  long long blocks_taken = 0;  // up to the one that filled the table
  int picture = -1;            // the picture being trained when it filled
};

// Why a training that filled its table of `table` neurons ended: "N neurons
// after K of M blocks (in PICTURE)", M the set's blocks, PICTURE the name of
// the one it was in.
std::string FullTableReason(const SetTraining& t, int table, long long total,
                            const std::string& picture);

// Told now and then: pictures begun, blocks taken, neurons so far.
using TrainingProgress = std::function<void(int pictures, long long blocks, int neurons)>;

// Where the rows of blocks come from: the next one (valid until the next
// call), null at the end.
using BlockRowSource = std::function<const BlockRow*()>;

// Trains alfa and R0 (as cbgen reads them: 32-bit floats) on the rows in
// order, with a table of `table` neurons (reaching it ends the training as
// full).
SetTraining TrainOnBlocks(const BlockRowSource& rows, float R0, float alfa, int table,
                          const TrainingProgress& progress = {});

// The same over a stream's rows (whose failure() the caller looks at), and
// over rows held in memory (taken where they are, not copied).
SetTraining TrainOnStream(BlockStream& stream, float R0, float alfa, int table,
                          const TrainingProgress& progress = {});
SetTraining TrainOnRows(const std::vector<BlockRow>& rows, float R0, float alfa, int table);

// The R0 whose codebook has the most neurons not above `neurons`, looked
// for by bisection between 0 and 2 (README.md, "Training on a set of
// pictures"): `train(R0, limit)` trains with a table of `limit`. Returns
// the R0 found and its training (full when none was found).
float FindRadius(int neurons, const std::function<SetTraining(float R0, int limit)>& train,
                 SetTraining* found);

#endif  // CBGEN_STUDY_TRAIN_H_

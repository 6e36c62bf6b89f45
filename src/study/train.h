// Training on a set of pictures, as `cbtool train` and `sweep --set` do:
// every picture's blocks in grey levels at its own size, row by row, the
// pictures in order, fed to the same trainer cbgen runs.
#ifndef CBGEN_STUDY_TRAIN_H_
#define CBGEN_STUDY_TRAIN_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "codebook/neuron.h"
#include "picture/picture_set.h"
#include "platform/limits.h"
#include "platform/status.h"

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

// A set training as `cbtool train`, `sweep --set` and the module ask for
// it. alfa and R0 are already read (as cbgen reads its answers, in range);
// the rest TrainSet checks.
struct TrainRequest {
  float alfa = 0;
  std::optional<float> R0;     // either R0
  std::optional<int> neurons;  // or the goal of the radius search (FindRadius)
  int table = kDefaultTable;   // kMinTable .. kMaxTable
  // The pictures: paths (with `lists`, @FILE arguments among them, as
  // ExpandPictureArguments reads them), each probed before any work and
  // decoded on `jobs` threads as the training takes its blocks; or, when
  // `rows` is set, rows of blocks held in memory (taken where they are),
  // `paths` then naming their pictures for the messages ("picture K" where
  // it names none).
  std::vector<std::string> paths;
  bool lists = false;
  const std::vector<BlockRow>* rows = nullptr;
  int jobs = 0;
  std::uint64_t max_pixels = kDefaultMaxPixels;
  // How the caller spells itself and its options in messages.
  std::string command = "train", r0_name = "--r0", neurons_name = "--neurons";
  // Called once R0 or neurons is known to be given and the pictures are
  // probed (none for rows held), before the goal is checked against the
  // table and before any training: where a caller checks its outputs (it
  // may throw). And told of the training's progress (not the radius
  // search's).
  std::function<void(const std::vector<SetPicture>& pictures)> ready;
  TrainingProgress progress;
};

// How a set training ended, and the message for each end but kTrained.
enum class TrainEnd {
  kTrained,
  kBadRequest,  // kBadArgument: R0 and neurons both given or neither, neurons not below the table
  kUnreadable,  // a list or picture could not be read (or is past max_pixels): its Status
  kTableFull,   // kLimit: "table full: N neurons after K of M blocks (in PICTURE)"
  kNoRadius,    // kLimit: "NEURONS: no R0 gives N neurons or fewer"
};

struct TrainResult {
  TrainEnd end = TrainEnd::kTrained;
  // Not ok when not kTrained: "WHAT: reason", WHAT the caller's name for
  // itself (left out where it is ""), an option, a list or a picture.
  Status status;
  std::vector<Neuron> W;  // when kTrained
  float R0 = 0;           // the R0 trained with (the one found, for neurons)
  long long blocks = 0;   // the set's blocks
  int pictures = 0;       // and pictures
};

// The one set training: the request checked, the pictures probed, the
// radius searched (for neurons, over the blocks held once), the set
// trained, and a full table worded.
TrainResult TrainSet(const TrainRequest& q);

#endif  // CBGEN_STUDY_TRAIN_H_

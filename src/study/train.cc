/*
 * Trains a codebook on rows of blocks, searches for the radius that gives a wanted number of
 * neurons, and turns a request into one checked training. TrainOnBlocks does the training and
 * pulls its rows from a callback, so a stream and rows in memory share the same loop. TrainSet
 * checks the request first, then takes one of three ways: a search over held rows, one pass over
 * held rows, or one pass over a stream. A full table is an ordinary result down here and becomes
 * an error message only in TrainSet.
 */
#include "study/train.h"

#include <cmath>
#include <utility>

#include "codebook/trainer.h"
#include "platform/plural.h"

std::string FullTableReason(const SetTraining& t, int table, long long total,
                            const std::string& picture) {
  return std::to_string(table) + " neurons after " + std::to_string(t.blocks_taken) + " of " +
         std::to_string(total) + " blocks (in " + picture + ")";
}

SetTraining TrainOnBlocks(const BlockRowSource& rows, float R0, float alfa, int table,
                          const TrainingProgress& progress) {
  SetTraining t;
  Trainer trainer(R0, alfa, table);
  int picture = -1;
  long long row_count = 0;
  for (const BlockRow* row; (row = rows()) != nullptr;) {
    picture = row->picture;
    // A block row covers two pixel rows, so row 3 is passed as 6; the product is made in 64 bits
    // to keep a large row number from overflowing. A refusal means the table is full, and the rows
    // left are not read.
    if (!trainer.TakeRow(row->keys, 0, 2LL * row->row)) {
      t.full = true;
      t.picture = picture;
      break;
    }
    // Reports after every 64th row. Pictures count from 0, so picture + 1 is the number begun.
    if (progress && ++row_count % 64 == 0) progress(picture + 1, trainer.windows(), trainer.size());
  }
  t.blocks_taken = trainer.windows();
  if (!t.full) t.W = trainer.Neurons();
  // A last report, so the closing totals are told even for fewer than 64 rows; with no rows at all
  // it tells of 0 pictures.
  if (progress) progress(picture + 1, trainer.windows(), trainer.size());
  return t;
}

SetTraining TrainOnStream(BlockStream& stream, float R0, float alfa, int table,
                          const TrainingProgress& progress) {
  BlockRow row;
  // One row is refilled for every call, which is all a source promises. A stream that fails also
  // ends in null, so only failure() tells an error from the end.
  return TrainOnBlocks([&] { return stream.Next(&row) ? &row : nullptr; }, R0, alfa, table,
                       progress);
}

SetTraining TrainOnRows(const std::vector<BlockRow>& rows, float R0, float alfa, int table) {
  std::size_t next = 0;
  return TrainOnBlocks([&] { return next < rows.size() ? &rows[next++] : nullptr; }, R0, alfa,
                       table);
}

float FindRadius(int neurons, const std::function<SetTraining(float R0, int limit)>& train,
                 SetTraining* found) {
  // A table of neurons + 1 ends every training that grows past the goal
  // as full, at once. Fewer neurons as R0 grows, most of the time: R0 2
  // keeps one. Bisection narrows [low, high] with high within the goal,
  // to kTolerance, and keeps the best R0 met on the way.
  constexpr float kTolerance = 1e-5f;
  const int limit = neurons + 1;
  float low = 0.0f, high = 2.0f;
  float best_R0 = high;
  SetTraining best = train(high, limit);
  // Says whether the training kept within the goal, which steers the bisection, and separately
  // keeps the best one. With a goal of 10, 9 neurons replace 8, and among trainings of 9 the
  // smaller R0 wins.
  auto consider = [&](float R0, SetTraining&& t) {
    if (t.full) return false;
    const auto n = t.W.size(), best_n = best.full ? 0 : best.W.size();
    if (best.full || n > best_n || (n == best_n && R0 < best_R0)) {
      best = std::move(t);
      best_R0 = R0;
    }
    return true;
  };
  // If even R0 0 stays within the goal, there is nothing to narrow down and the search ends after
  // two trainings.
  SetTraining at_low = train(low, limit);
  if (consider(low, std::move(at_low))) {
    *found = std::move(best);
    return best_R0;
  }
  // The interval of 2 is halved 18 times before it is within the tolerance (2 / 2^18 is about
  // 7.6e-6), so a search costs at most 20 trainings.
  while (high - low > kTolerance) {
    const float middle = low + (high - low) / 2;
    if (middle <= low || middle >= high) break;  // no float between
    if (consider(middle, train(middle, limit))) {
      high = middle;
    } else {
      low = middle;
    }
  }
  *found = std::move(best);
  return best_R0;
}

namespace {

TrainResult Failed(TrainEnd end, Status status) {
  TrainResult r;
  r.end = end;
  r.status = std::move(status);
  return r;
}

// `s` about `what` (the caller's name for itself, an option, a file):
// "WHAT: reason", or the reason alone where `what` is "".
Status About(const std::string& what, const Status& s) {
  return what.empty() ? s : s.Prefixed(what);
}

long long BlocksIn(const std::vector<BlockRow>& rows) {
  long long total = 0;
  for (const BlockRow& row : rows) total += static_cast<long long>(row.keys.size());
  return total;
}

}  // namespace

TrainResult TrainSet(const TrainRequest& q) {
  // Equal when both are given and when neither is, so one test refuses both cases.
  if (q.R0.has_value() == q.neurons.has_value()) {
    return Failed(TrainEnd::kBadRequest,
                  About(q.command,
                        Status::BadArgument("give either " + q.r0_name + " or " + q.neurons_name)));
  }
  std::vector<SetPicture> set;
  if (q.rows == nullptr) {
    std::vector<std::string> paths;
    Status read;
    // `read` starts out ok, so without lists the probing goes ahead on the paths as given.
    if (q.lists) read = ExpandPictureArguments(q.paths, &paths);
    if (read.ok()) read = ProbePictures(q.lists ? paths : q.paths, q.max_pixels, &set);
    if (!read.ok()) return Failed(TrainEnd::kUnreadable, std::move(read));
  }
  if (q.ready) q.ready(set);
  if (q.neurons && *q.neurons < 1) {
    return Failed(TrainEnd::kBadRequest,
                  About(q.neurons_name, Status::BadArgument("must be 1 or more")));
  }
  // The search trains with a table of neurons + 1, so the highest goal allowed, table - 1, uses
  // exactly the table asked for.
  if (q.neurons && *q.neurons >= q.table) {
    return Failed(TrainEnd::kBadRequest,
                  About(q.neurons_name, Status::BadArgument("must be below the table's " +
                                                            std::to_string(q.table))));
  }
  TrainResult result;
  // Held rows come in picture order, so the last row's number gives the count: a last picture 4
  // means 5 pictures.
  result.pictures =
      q.rows ? (q.rows->empty() ? 0 : q.rows->back().picture + 1) : static_cast<int>(set.size());
  if (q.rows) {
    result.blocks = BlocksIn(*q.rows);
  } else {
    for (const SetPicture& p : set) result.blocks += p.blocks();
  }

  SetTraining t;
  if (q.neurons) {
    // The blocks are held once for all the trainings of the search.
    std::vector<BlockRow> held;
    if (q.rows == nullptr) {
      if (Status s = AllBlockRows(set, q.jobs, q.max_pixels, &held); !s.ok()) {
        return Failed(TrainEnd::kUnreadable, std::move(s));
      }
    }
    const std::vector<BlockRow>& rows = q.rows ? *q.rows : held;
    result.R0 = FindRadius(
        *q.neurons, [&](float r, int limit) { return TrainOnRows(rows, r, q.alfa, limit); }, &t);
    if (t.full) {
      return Failed(
          TrainEnd::kNoRadius,
          About(q.neurons_name, Status::Limit("no R0 gives " + std::to_string(*q.neurons) + " " +
                                              Plural(*q.neurons, "neuron") + " or fewer")));
    }
  } else if (q.rows) {
    result.R0 = *q.R0;
    std::size_t next = 0;
    t = TrainOnBlocks([&] { return next < q.rows->size() ? &(*q.rows)[next++] : nullptr; },
                      result.R0, q.alfa, q.table, q.progress);
  } else {
    result.R0 = *q.R0;
    BlockStream stream(set, q.jobs, q.max_pixels);
    t = TrainOnStream(stream, result.R0, q.alfa, q.table, q.progress);
    // Looked at before the training is used, since a stream that broke off would otherwise pass
    // for a complete, shorter set.
    if (!stream.failure().ok()) return Failed(TrainEnd::kUnreadable, stream.failure());
  }
  if (t.full) {
    const auto k = static_cast<std::size_t>(t.picture);
    // Held rows need not have a path for every picture, so the name falls back to the picture's
    // number.
    const std::string name = !q.rows              ? set[k].path
                             : k < q.paths.size() ? q.paths[k]
                                                  : "picture " + std::to_string(k);
    return Failed(
        TrainEnd::kTableFull,
        Status::Limit(FullTableReason(t, q.table, result.blocks, name)).Prefixed("table full"));
  }
  result.W = std::move(t.W);
  return result;
}

// The order of this file follows README.md's "Control flow": a window, a
// walk of alike windows, a run of them, a row, a stretch of zeros.
#include "codebook/trainer.h"

#include <bit>
#include <cstring>

#include "codebook/neuron_table.h"
#include "codebook/normalize.h"

namespace {

// The windows known to leave the table as it is, by pixel key: a
// direct-mapped memo of 2^kMemoBits slots (16 KB, within the first-level
// cache, and room for the distinct windows of a few rows).
constexpr int kMemoBits = 10;
// A walk tells the observer to attend every this many windows, so that a
// long one (up to a row past the screen, or a stretch of millions of
// windows) leaves the display answered; a power of two keeps the test
// cheap.
constexpr long long kAttendEvery = 256;
// A row is taken as runs of alike windows when the row before had at least
// one window in this many alike its left neighbour; window by window
// otherwise (README.md, "Rows without runs").
constexpr std::size_t kRunsWorthIt = 16;

// Whether two neurons' weights are the same, bit for bit (+0 and -0
// differ, and a NaN equals itself): the test of a cycle.
bool SameBits(const float* a, const float* b) {
  for (int j = 0; j < 5; ++j) {
    if (std::bit_cast<std::uint32_t>(a[j]) != std::bit_cast<std::uint32_t>(b[j])) return false;
  }
  return true;
}

// The adaptation of weights w towards X_Norm: delta = (X_Norm - w) * alfa and w +
// delta, each in double and rounded to float. Returns whether a weight
// changed.
bool Adapt(float* w, const float* X_Norm, double alfa) {
  float before[5];
  std::memcpy(before, w, sizeof before);
  for (int j = 0; j < 5; ++j) {
    const auto delta =
        static_cast<float>((static_cast<double>(X_Norm[j]) - static_cast<double>(w[j])) * alfa);
    w[j] = static_cast<float>(static_cast<double>(w[j]) + static_cast<double>(delta));
  }
  return !SameBits(w, before);
}

// Brent's cycle search over the states a fixed step function goes
// through, the one cycle skipper of the trainer. After each step of
// `windows` windows, Step() compares the state with the one saved (by
// `same`) and saves a new one (by `save`) after 1, 2, 4, ... steps. When a
// state repeats, the states repeat from there every cycle of the windows
// counted since it was saved: Step() returns that cycle's length, and the
// caller passes over whole cycles. Otherwise it returns 0.
class CycleSkipper {
 public:
  template <typename Same, typename Save>
  long long Step(long long windows, Same same, Save save) {
    since_saved_ += windows;
    ++steps_;
    if (same()) return since_saved_;
    if (steps_ == power_) {
      save();
      power_ *= 2;
      steps_ = 0;
      since_saved_ = 0;
    }
    return 0;
  }

 private:
  long long power_ = 1, steps_ = 0, since_saved_ = 0;
};

// The neurons in order of creation, as the cycle search over a stretch
// keeps them.
struct TableSnapshot {
  int n = -1;
  std::uint64_t hash = 0;
  std::vector<Neuron> W;
};

void SaveTable(const NeuronTable& table, TableSnapshot* s) {
  s->n = table.size();
  s->hash = table.hash();
  s->W.resize(static_cast<std::size_t>(table.size()));
  for (int i = 0; i < table.size(); ++i) table.Load(i, s->W[static_cast<std::size_t>(i)].data());
}

bool TableMatches(const NeuronTable& table, const TableSnapshot& s) {
  if (table.size() != s.n || table.hash() != s.hash) return false;
  for (int i = 0; i < table.size(); ++i) {
    float w[5];
    table.Load(i, w);
    if (!SameBits(w, s.W[static_cast<std::size_t>(i)].data())) return false;
  }
  return true;
}

// The vector of a window of four zeros.
struct ZeroWindow {
  float X_Norm[5];
  ZeroWindow() {
    std::uint16_t x[5] = {0, 0, 0, 0, 0};
    Normaliza_X(x, X_Norm, 4);
  }
};

// What a window, or a run of alike windows, did.
struct Taken {
  long long windows = 0;  // how many were taken
  bool full = false;      // the table is full afterwards
  bool settled = false;   // the windows like them left change nothing now
  int moved = -1;         // the neuron a single window moved, if any
};

// A position for the windows the observer is not told of: a stretch of
// zeros has none.
constexpr long long kNowhere = -2;

}  // namespace

struct Trainer::State {
  State(float R0, float alfa_in, int limit, SearchFunction search, TrainingObserver* observer_in)
      : alfa(alfa_in), observer(observer_in), table(limit, RadiusThreshold(R0), search) {}

  double alfa;
  TrainingObserver* observer;
  NeuronTable table;
  long long windows = 0;  // taken so far
  bool runs = true;       // the row before had runs enough to take the next as runs
  struct MemoEntry {
    std::uint32_t key = 0;
    std::uint64_t generation = 0;  // 0: empty (the table's generations start at 1)
  } memo[1 << kMemoBits];
  // A row as runs of alike windows: each run's key, length, raw
  // components, vector and interval.
  std::vector<std::uint32_t> keys;
  std::vector<long long> lengths;
  std::vector<std::uint16_t> raw;
  std::vector<float> vectors;
  std::vector<ProjectionInterval> intervals;

  MemoEntry& MemoSlot(std::uint32_t key) { return memo[WindowSlot(key, kMemoBits)]; }
  // Windows with pixels `key` leave the table as it is, until it changes.
  void RememberUnchanged(std::uint32_t key) {
    MemoEntry& e = MemoSlot(key);
    e.key = key;
    e.generation = table.generation();
  }

  Taken TakeOne(std::uint32_t key, const float* X_Norm, const ProjectionInterval& interval,
                long long VarX, long long VarY);
  long long WalkAlike(std::uint32_t key, const float* X_Norm, const ProjectionInterval& interval,
                      int i, long long count, bool* settled);
  Taken TakeAlike(std::uint32_t key, const float* X_Norm, const ProjectionInterval& interval,
                  long long count, long long VarX, long long VarY);
  bool ZerosFillTable(long long count);
  bool TakeWindows(std::span<const std::uint32_t> row, long long VarX, long long VarY);
};

// One window: pixels `key`, vector X_Norm and its interval, at (VarX, VarY).
// The search's winner within the radius adapts, or X_Norm becomes a neuron.
Taken Trainer::State::TakeOne(std::uint32_t key, const float* X_Norm,
                              const ProjectionInterval& interval, long long VarX, long long VarY) {
  Taken o;
  o.windows = 1;
  const MemoEntry& e = MemoSlot(key);
  if (e.key == key && e.generation == table.generation()) {
    o.settled = true;
    return o;
  }
  const Winner winner = table.Search(X_Norm, interval);
  if (winner.number >= 0) {
    float w[5];
    table.LoadWinner(winner, w);
    if (Adapt(w, X_Norm, alfa)) {
      table.Move(winner.number, w);
      o.moved = winner.number;
    } else {
      RememberUnchanged(key);
      o.settled = true;
    }
    return o;
  }
  table.Add(X_Norm);
  if (observer != nullptr && VarX != kNowhere) observer->NewNeuron(VarX, VarY);
  o.full = table.full();
  return o;
}

// Up to `count` alike windows (key `key`, vector X_Norm and its interval) after
// one that moved neuron i. Only i moves while it stays the winner, and
// whether it does depends on its own value and on the best value among the
// others, which do not change: so the windows are walked without a search,
// and i's weights alone are watched for a cycle (README.md, "3. A run of
// alike windows after a move"). Returns the windows left when another
// neuron would win the next one; sets *settled when a window left the
// table as it was (so would every one after it).
long long Trainer::State::WalkAlike(std::uint32_t key, const float* X_Norm,
                                    const ProjectionInterval& interval, int i, long long count,
                                    bool* settled) {
  *settled = false;
  if (count <= 0) return count;
  const Winner other = table.SearchWithout(i, X_Norm, interval);
  const float threshold = table.threshold();
  float w[5], saved[5];
  table.Load(i, w);
  std::memcpy(saved, w, sizeof w);
  CycleSkipper cycles;
  bool skipped = false, moved = false;
  while (count > 0) {
    const float value = DotProduct(w, X_Norm);
    if (!(value >= threshold && Beats(value, i, other.value, other.number))) break;
    if (!Adapt(w, X_Norm, alfa)) {
      *settled = true;
      break;
    }
    moved = true;
    --count;
    if (observer != nullptr && count % kAttendEvery == 0) observer->Attend();
    if (skipped) continue;
    const long long cycle = cycles.Step(
        1, [&] { return SameBits(w, saved); }, [&] { std::memcpy(saved, w, sizeof w); });
    if (cycle > 0) {
      count %= cycle;  // whole cycles passed over
      skipped = true;
    }
  }
  if (moved) table.Move(i, w);
  if (*settled) RememberUnchanged(key);
  return count;
}

// Up to `count` alike windows (pixels `key`, vector X_Norm and its interval),
// the first at (VarX, VarY): one window, then the ones its move lets walk.
Taken Trainer::State::TakeAlike(std::uint32_t key, const float* X_Norm,
                                const ProjectionInterval& interval, long long count, long long VarX,
                                long long VarY) {
  Taken taken = TakeOne(key, X_Norm, interval, VarX, VarY);
  if (taken.moved >= 0) {
    const long long left = WalkAlike(key, X_Norm, interval, taken.moved, count - 1, &taken.settled);
    taken.windows = count - left;
  }
  return taken;
}

// `count` windows of four zeros. Every such window is the same fixed
// function of the table, so once the table holds what it held some windows
// earlier, the rest runs through that cycle again and again, and whole
// cycles are passed over (README.md, "4. Stretches off the screen").
// Returns true when the table fills up among them.
bool Trainer::State::ZerosFillTable(long long count) {
  static const ZeroWindow kZero;
  const std::uint32_t key = WindowKey(0, 0, 0, 0);
  // The table's hash is kept up only here, from the first snapshot on.
  struct Hashing {
    NeuronTable& table;
    ~Hashing() { table.StopHashing(); }
  } hashing{table};
  TableSnapshot saved;
  CycleSkipper cycles;
  bool first = true, skipped = false;
  while (count > 0) {
    const Taken taken = TakeAlike(key, kZero.X_Norm, {}, count, kNowhere, kNowhere);
    count -= taken.windows;
    if (taken.full) return true;
    if (taken.settled) return false;  // so is every window left in the stretch
    if (observer != nullptr) observer->Attend();
    if (skipped) continue;
    // The search starts from the table after the first window: most
    // stretches end there.
    if (first) {
      first = false;
      if (count > 0) {
        table.StartHashing();
        SaveTable(table, &saved);
      }
      continue;
    }
    const long long cycle = cycles.Step(
        taken.windows, [&] { return TableMatches(table, saved); },
        [&] { SaveTable(table, &saved); });
    if (cycle > 0) {
      count %= cycle;  // whole cycles passed over
      skipped = true;
    }
  }
  return false;
}

Trainer::Trainer(float R0, float alfa, int limit, SearchFunction search, TrainingObserver* observer)
    : s_(std::make_unique<State>(R0, alfa, limit, search, observer)) {}

Trainer::~Trainer() = default;

// A row with (almost) no runs, window by window: each normalised and its
// interval worked out, then taken alone, as the runs' first windows are.
// Counts the windows alike their left neighbour, for the next row.
bool Trainer::State::TakeWindows(std::span<const std::uint32_t> row, long long VarX,
                                 long long VarY) {
  const std::size_t across = row.size();
  std::size_t alike = 0;
  for (std::size_t k = 0; k < across; ++k) {
    if (k > 0 && row[k] == row[k - 1]) ++alike;
    const std::array<unsigned, 4> levels = WindowLevels(row[k]);
    for (std::size_t i = 0; i < 4; ++i) raw[4 * k + i] = static_cast<std::uint16_t>(4 * levels[i]);
  }
  runs = alike * kRunsWorthIt >= across;
  NormalizeWindows(raw.data(), static_cast<int>(across), vectors.data());
  for (std::size_t k = 0; k < across; ++k) intervals[k] = table.IntervalFor(&vectors[5 * k]);
  for (std::size_t k = 0; k < across; ++k) {
    const Taken taken =
        TakeOne(row[k], &vectors[5 * k], intervals[k], VarX + 2 * static_cast<long long>(k), VarY);
    if (taken.full) {
      windows += static_cast<long long>(k) + 1;
      return false;
    }
  }
  windows += static_cast<long long>(across);
  return true;
}

// A row: its runs of alike windows side by side, each normalised and its
// interval worked out once, for the table's length at the row's start;
// then each run taken, window and walk after window and walk, until a
// window settles it. A row after one with few runs goes window by window.
bool Trainer::TakeRow(std::span<const std::uint32_t> keys, long long VarX, long long VarY) {
  State& s = *s_;
  if (s.table.full()) return false;
  const std::size_t across = keys.size();
  if (s.keys.size() < across) {
    s.keys.resize(across);
    s.lengths.resize(across);
    s.raw.resize(4 * across);
    s.vectors.resize(5 * across);
    s.intervals.resize(across);
  }
  if (!s.runs) return s.TakeWindows(keys, VarX, VarY);
  std::size_t runs = 0;
  for (std::uint32_t key : keys) {
    if (runs > 0 && key == s.keys[runs - 1]) {
      ++s.lengths[runs - 1];
      continue;
    }
    s.keys[runs] = key;
    s.lengths[runs] = 1;
    const std::array<unsigned, 4> levels = WindowLevels(key);
    for (std::size_t i = 0; i < 4; ++i)
      s.raw[4 * runs + i] = static_cast<std::uint16_t>(4 * levels[i]);
    ++runs;
  }
  s.runs = (across - runs) * kRunsWorthIt >= across;
  NormalizeWindows(s.raw.data(), static_cast<int>(runs), s.vectors.data());
  for (std::size_t r = 0; r < runs; ++r) s.intervals[r] = s.table.IntervalFor(&s.vectors[5 * r]);
  long long k = 0;  // the run's first window
  for (std::size_t r = 0; r < runs; k += s.lengths[r], ++r) {
    for (long long left = s.lengths[r]; left > 0;) {
      const Taken taken = s.TakeAlike(s.keys[r], &s.vectors[5 * r], s.intervals[r], left,
                                      VarX + 2 * (k + s.lengths[r] - left), VarY);
      left -= taken.windows;
      if (taken.full) {
        s.windows += k + s.lengths[r] - left;
        return false;
      }
      if (taken.settled) break;  // nor does the rest of the run change anything
    }
  }
  s.windows += static_cast<long long>(across);
  return true;
}

bool Trainer::TakeZeros(long long count) {
  if (s_->table.full()) return false;
  // (Counted whole: the windows past the one that fills the table are
  // never asked for.)
  s_->windows += count;
  return !s_->ZerosFillTable(count);
}

bool Trainer::full() const { return s_->table.full(); }
int Trainer::size() const { return s_->table.size(); }
long long Trainer::windows() const { return s_->windows; }
std::vector<Neuron> Trainer::Neurons() const { return s_->table.Neurons(); }

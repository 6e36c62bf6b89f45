// The trainer as the program runs it: the same neurons, bit for bit, as the
// window-by-window reading in kohonen_reference.cc, with four shortcuts
// that change no outcome. Why each is exact, and the search bound's proof:
// README.md, "The fast trainer".
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "codebook/codebook_file.h"
#include "codebook/kohonen_internal.h"
#include "codebook/normalize.h"
#include "platform/graphics.h"
#include "platform/run_failure.h"

namespace {

constexpr int kMemoBits = 10;
// How far a float dot product may lie from the exact one is below 1e-6 for
// neurons no longer than 2 and window vectors of length 1; the bound is
// tested against the threshold less kMargin, and the interval widened by
// kSlack, to leave that and the double rounding of the bound far behind.
constexpr double kMargin = 1e-5;
constexpr double kSlack = 1e-6;
constexpr double kMaxLength = 2.0;
// Buckets of projections over [-1, 1], to start the searches of the sorted
// projections near their answer.
constexpr int kBuckets = 2048;
// New neurons wait unsorted in a tail of at most this many, searched whole.
constexpr int kTail = 16;
// A table of at most this many neurons is searched whole: that is as quick
// as working out where to look.
constexpr int kSmallTable = 32;

struct Trainer {
  SearchFunction search = nullptr;
  bool on_screen = false;  // markers with putpixel, attention to the window
  float threshold = 0;
  double alfa = 0;
  int n = 0;                     // neurons in use
  std::uint64_t generation = 1;  // advanced by every change of the table
  struct MemoEntry {
    std::uint32_t key = 0;
    std::uint64_t generation = 0;  // 0: empty
  } memo[1 << kMemoBits];
  // Sorted by projection while `sorted`; position[i] is where neuron i is.
  bool sorted = true;
  double length = 0;  // at least the length of every neuron
  double projection[kMaxNeurons];
  int position[kMaxNeurons];
  // Positions [0, sorted_n) are sorted, [sorted_n, n) are the tail.
  int sorted_n = 0;
  // below[k]: how many projections of the sorted part lie below Boundary(k).
  int below[kBuckets + 1] = {};
  // While `hashing` (in a stretch off the screen), the XOR of NeuronHash
  // over the neurons in use: equal tables, equal hashes.
  bool hashing = false;
  std::uint64_t hash = 0;
  double largest_square = 0;  // the largest squared length noted
  SearchTable t;
};

// A hash of neuron `number` holding the weights at position p.
std::uint64_t NeuronHash(const Trainer& tr, int number, int p) {
  std::uint64_t h = 0x9E3779B97F4A7C15u * static_cast<std::uint64_t>(number + 1);
  for (int j = 0; j < 5; ++j) {
    h ^= std::bit_cast<std::uint32_t>(tr.t.w[j][p]);
    h *= 0xBF58476D1CE4E5B9u;
    h ^= h >> 31;
  }
  return h;
}

Trainer::MemoEntry& MemoSlot(Trainer& tr, std::uint32_t key) {
  return tr.memo[(key * 0x9E3779B1u) >> (32 - kMemoBits)];
}

double Projection(const float* v) { return 0.5 * (static_cast<double>(v[0]) + v[1] + v[2] + v[3]); }

// Notes the length of the neuron at p; gives up the order when the bound
// no longer holds there.
void NoteLength(Trainer& tr, int p) {
  double square = 0;
  for (int j = 0; j < 5; ++j) square += static_cast<double>(tr.t.w[j][p]) * tr.t.w[j][p];
  // No longer than one noted before: the same operations give no more.
  if (square <= tr.largest_square) return;
  const double c = std::sqrt(square) * (1 + 1e-9);
  if (!(c <= kMaxLength)) tr.sorted = false;  // also NaN and infinity
  tr.length = std::max(tr.length, c);
  tr.largest_square = std::max(tr.largest_square, square);
}

// Bucket boundaries, exact in double: -1, -1 + 2 / kBuckets, ..., 1.
double Boundary(int k) { return -1.0 + k * (2.0 / kBuckets); }

// The first k with Boundary(k) > a; kBuckets + 1 when there is none.
int FirstBoundaryAbove(double a) {
  if (!(a >= -1)) return 0;
  const double q = (a + 1) * (kBuckets / 2.0);
  if (q >= kBuckets) return kBuckets + 1;
  int k = static_cast<int>(q) + 1;
  while (k > 0 && Boundary(k - 1) > a) --k;
  while (k <= kBuckets && Boundary(k) <= a) ++k;
  return k;
}

// A projection of the sorted part moves from `from` to `to`.
void MoveInBuckets(Trainer& tr, double from, double to) {
  const int a = FirstBoundaryAbove(from), b = FirstBoundaryAbove(to);
  for (int k = b; k < a && k <= kBuckets; ++k) ++tr.below[k];
  for (int k = a; k < b && k <= kBuckets; ++k) --tr.below[k];
}

// The first position p of the sorted part with projection[p] > x (when
// `after`) or projection[p] >= x: from the bucket holding x onwards.
// Only the first `limit` positions are looked at (all by default).
template <bool after>
int FirstPosition(const Trainer& tr, double x, int limit = -1) {
  if (limit < 0) limit = tr.sorted_n;
  const int k = FirstBoundaryAbove(x) - 1;
  int p = std::min(k < 0 ? 0 : tr.below[k], limit);
  while (p < limit && (after ? tr.projection[p] <= x : tr.projection[p] < x)) ++p;
  return p;
}

void Put(Trainer& tr, int p, const float* w, int number, double projection) {
  for (int j = 0; j < 5; ++j) tr.t.w[j][p] = w[j];
  tr.t.number[p] = number;
  tr.projection[p] = projection;
  tr.position[number] = p;
}

// The tail into the sorted part: sorted by itself, then merged from the
// end, each neuron moved once.
void MergeTail(Trainer& tr) {
  struct Entry {
    float w[5];
    int number;
    double projection;
  };
  Entry tail[kTail];
  const int m = tr.n - tr.sorted_n;
  for (int i = 0; i < m; ++i) {
    const int p = tr.sorted_n + i;
    for (int j = 0; j < 5; ++j) tail[i].w[j] = tr.t.w[j][p];
    tail[i].number = tr.t.number[p];
    tail[i].projection = tr.projection[p];
  }
  for (int i = 1; i < m; ++i) {  // by projection; a few entries
    for (int k = i; k > 0 && tail[k - 1].projection > tail[k].projection; --k) {
      std::swap(tail[k - 1], tail[k]);
    }
  }
  // From the last tail entry down: the sorted neurons above it move up by
  // the entries still to place, in one block a column.
  int end = tr.sorted_n;  // sorted neurons [end, sorted_n) have moved
  for (int j = m - 1; j >= 0; --j) {
    const int q = FirstPosition<true>(tr, tail[j].projection, end);
    const auto count = static_cast<std::size_t>(end - q);
    for (auto& column : tr.t.w) std::memmove(&column[q + j + 1], &column[q], count * sizeof(float));
    std::memmove(&tr.t.number[q + j + 1], &tr.t.number[q], count * sizeof(int));
    std::memmove(&tr.projection[q + j + 1], &tr.projection[q], count * sizeof(double));
    Put(tr, q + j, tail[j].w, tail[j].number, tail[j].projection);
    end = q;
  }
  for (int p = end; p < tr.n; ++p) tr.position[tr.t.number[p]] = p;
  tr.sorted_n = tr.n;
  // Each boundary counts the entries below it: from the lowest entry's
  // bucket up, in one pass (the entries' buckets ascend with them).
  int bucket[kTail];
  for (int j = 0; j < m; ++j) bucket[j] = FirstBoundaryAbove(tail[j].projection);
  int below = 0;
  for (int k = m > 0 ? bucket[0] : kBuckets + 1; k <= kBuckets; ++k) {
    while (below < m && bucket[below] <= k) ++below;
    tr.below[k] += below;
  }
}

// A new neuron goes to the tail; a full tail is merged.
void Append(Trainer& tr, const float* X) {
  const int q = tr.n;
  Put(tr, q, X, tr.n, Projection(X));
  if (tr.hashing) tr.hash ^= NeuronHash(tr, tr.n, q);
  ++tr.n;
  NoteLength(tr, q);
  if (tr.sorted && tr.n - tr.sorted_n == kTail) MergeTail(tr);
}

// The neuron at p has moved: back into order.
void Resort(Trainer& tr, int p) {
  NoteLength(tr, p);
  if (!tr.sorted) return;
  float v[5];
  for (int j = 0; j < 5; ++j) v[j] = tr.t.w[j][p];
  const double a = Projection(v);
  if (p >= tr.sorted_n) {  // the tail keeps no order
    tr.projection[p] = a;
    return;
  }
  MoveInBuckets(tr, tr.projection[p], a);
  // Its new place q: past every neighbour on the wrong side of a. The
  // neurons between move by one, each once.
  const int number = tr.t.number[p];
  int q = p;
  while (q > 0 && tr.projection[q - 1] > a) --q;
  if (q == p) {
    while (q + 1 < tr.sorted_n && tr.projection[q + 1] < a) ++q;
  }
  const int step = q < p ? -1 : 1;
  for (int k = p; k != q; k += step) {
    for (auto& column : tr.t.w) column[k] = column[k + step];
    tr.t.number[k] = tr.t.number[k + step];
    tr.projection[k] = tr.projection[k + step];
    tr.position[tr.t.number[k]] = k;
  }
  Put(tr, q, v, number, a);
}

// The projections a neuron no longer than N must have to reach T > 0 with
// window vector X (README.md, "The bound"); empty when no neuron that long
// can. An interval worked out for a larger N holds for a smaller one too.
struct Interval {
  double N = -1;  // the length it was worked out for
  double low = 0;
  double high = 0;
  bool empty = false;
};

Interval ProjectionInterval(double N, double T, const float* X) {
  double x2 = 0;
  for (int j = 0; j < 5; ++j) x2 += static_cast<double>(X[j]) * X[j];
  const double nx = std::sqrt(x2), b = Projection(X);
  const double c = T / (N * nx);
  Interval interval;
  interval.N = N;
  if (c >= 1) {
    interval.empty = true;
    return interval;
  }
  const double cb = std::clamp(b / nx, -1.0, 1.0), sb = std::sqrt(1 - cb * cb);
  const double cd = std::max(c, -1.0), sd = std::sqrt(1 - cd * cd);
  interval.high = (cd < cb ? N : N * (cb * cd + sb * sd)) + kSlack;
  interval.low = (cd < -cb ? -N : N * (cb * cd - sb * sd)) - kSlack;
  return interval;
}

// The winner among the neurons that may reach the threshold: the sorted
// part's positions whose projections allow it, and the whole tail, each as
// whole blocks of 8. `worked_out` is X's interval when worked out already.
SearchResult Search(const Trainer& tr, const float* X, const Interval& worked_out) {
  const int all = (tr.n + 7) / 8 * 8;
  const double T = static_cast<double>(tr.threshold) - kMargin;
  if (!tr.sorted || tr.n <= kSmallTable || !(T > 0)) {
    const PositionRange whole[] = {{0, all}};
    return tr.search(tr.t, std::span<const PositionRange>(whole), X, tr.threshold);
  }
  const Interval interval =
      worked_out.N == tr.length ? worked_out : ProjectionInterval(tr.length, T, X);
  if (interval.empty) return {};
  const int begin = FirstPosition<false>(tr, interval.low) / 8 * 8;
  const int end = std::min(all, (FirstPosition<true>(tr, interval.high) + 7) / 8 * 8);
  const int tail = tr.sorted_n / 8 * 8;
  if (end >= tail) {
    const PositionRange one[] = {{std::min(begin, tail), all}};
    return tr.search(tr.t, std::span<const PositionRange>(one), X, tr.threshold);
  }
  const PositionRange two[] = {{begin, std::max(begin, end)}, {tail, all}};
  return tr.search(tr.t, std::span<const PositionRange>(two), X, tr.threshold);
}

// What a window did to the table.
struct Outcome {
  bool full = false;       // the table is full afterwards
  bool unchanged = false;  // the table is as it was
  int moved = -1;          // the number of the neuron it moved, if any
};

// Whether five weights are the same, bit for bit.
bool SameBits(const float* a, const float* b) {
  for (int j = 0; j < 5; ++j) {
    if (std::bit_cast<std::uint32_t>(a[j]) != std::bit_cast<std::uint32_t>(b[j])) return false;
  }
  return true;
}

// The adaptation of neuron weights w towards X: returns whether a weight
// changed.
bool Adapt(float* w, const float* X, double alfa) {
  bool moved = false;
  for (int j = 0; j < 5; ++j) {
    const auto delta =
        static_cast<float>((static_cast<double>(X[j]) - static_cast<double>(w[j])) * alfa);
    const auto updated = static_cast<float>(static_cast<double>(w[j]) + static_cast<double>(delta));
    moved |= std::bit_cast<std::uint32_t>(updated) != std::bit_cast<std::uint32_t>(w[j]);
    w[j] = updated;
  }
  return moved;
}

// Neuron `number` at position p has moved to weights w (its hash before
// was old_hash): the table takes them, and its order and hash follow.
void StoreMove(Trainer& tr, int p, int number, const float* w, std::uint64_t old_hash) {
  for (int j = 0; j < 5; ++j) tr.t.w[j][p] = w[j];
  ++tr.generation;
  if (tr.hashing) tr.hash ^= old_hash ^ NeuronHash(tr, number, p);
  Resort(tr, p);
}

// Windows with pixels `key` leave the table as it is, until it changes.
void RememberUnchanged(Trainer& tr, std::uint32_t key) {
  Trainer::MemoEntry& e = MemoSlot(tr, key);
  e.key = key;
  e.generation = tr.generation;
}

// One window: pixels p[0..3] (top-left, top-right, bottom-left,
// bottom-right) packed into `key` (p[0] in the low byte), X_Norm its
// vector, at (VarX, VarY), which may lie off the screen. `interval` is
// X_Norm's, when worked out.
Outcome Window(Trainer& tr, std::uint32_t key, const float* X_Norm, const Interval& interval,
               long long VarX, long long VarY) {
  Outcome o;
  const Trainer::MemoEntry& e = MemoSlot(tr, key);
  if (e.key == key && e.generation == tr.generation) {
    o.unchanged = true;
    return o;
  }
  const SearchResult r = Search(tr, X_Norm, interval);
  if (r.position >= 0) {
    const int number = tr.t.number[r.position];
    const std::uint64_t old_hash = tr.hashing ? NeuronHash(tr, number, r.position) : 0;
    float w[5];
    for (int j = 0; j < 5; ++j) w[j] = tr.t.w[j][r.position];
    if (Adapt(w, X_Norm, tr.alfa)) {
      StoreMove(tr, r.position, number, w, old_hash);
      o.moved = number;
    } else {
      RememberUnchanged(tr, key);
      o.unchanged = true;
    }
    return o;
  }
  Append(tr, X_Norm);
  ++tr.generation;
  // Off the screen a marker changes nothing; the positions that reach here
  // from a stretch off the screen may not even fit an int.
  if (tr.on_screen && VarX >= -1 && VarX <= getmaxx() && VarY >= -1 && VarY <= getmaxy()) {
    putpixel(static_cast<int>(VarX), static_cast<int>(VarY), 63);
  }
  o.full = tr.n >= kMaxNeurons;
  return o;
}

// Up to `count` windows alike (key `key`, vector X and its interval) after
// one that moved neuron i. Only i moves while it stays the winner, and
// whether it does depends on its own value and on the best value among the
// others, which do not change: so the windows are walked without a search,
// and i's weights alone are watched for a cycle (README.md, "A run of
// alike windows after a move"). Returns the windows left when another
// neuron would win the next one; sets *unchanged when a window left the
// table as it was (so would every one after it).
long long Walk(Trainer& tr, std::uint32_t key, const float* X, const Interval& interval, int i,
               long long count, bool* unchanged) {
  *unchanged = false;
  if (count <= 0) return count;
  const int p = tr.position[i];
  float w[5];
  for (int j = 0; j < 5; ++j) w[j] = tr.t.w[j][p];
  // The best of the others: i hidden (NaN never wins) for one search.
  for (auto& column : tr.t.w) column[p] = std::numeric_limits<float>::quiet_NaN();
  const SearchResult other = Search(tr, X, interval);
  for (int j = 0; j < 5; ++j) tr.t.w[j][p] = w[j];
  const int other_number = other.position >= 0 ? tr.t.number[other.position] : -1;
  const std::uint64_t old_hash = tr.hashing ? NeuronHash(tr, i, p) : 0;

  float saved[5];
  std::memcpy(saved, w, sizeof w);
  long long power = 1, since_saved = 0;  // Brent's search for the cycle
  bool jumped = false, moved = false;
  while (count > 0) {
    float valor = 0.0f;
    for (int j = 0; j < 5; ++j) valor = std::fma(w[j], X[j], valor);
    const bool wins = valor >= tr.threshold && (other_number < 0 || valor > other.valor ||
                                                (valor == other.valor && i > other_number));
    if (!wins) break;
    if (!Adapt(w, X, tr.alfa)) {
      *unchanged = true;
      break;
    }
    moved = true;
    --count;
    if (tr.on_screen && count % 256 == 0) GraphAttend();
    if (jumped) continue;
    ++since_saved;
    if (SameBits(w, saved)) {
      count %= since_saved;  // whole cycles passed over
      jumped = true;
    } else if (since_saved == power) {
      std::memcpy(saved, w, sizeof w);
      power *= 2;
      since_saved = 0;
    }
  }
  if (moved) StoreMove(tr, p, i, w, old_hash);
  if (*unchanged) RememberUnchanged(tr, key);
  return count;
}

// What TakeWindows did.
struct Taken {
  long long windows = 0;  // how many it took
  bool full = false;      // the table is full afterwards
  bool settled = false;   // the windows like them left change nothing
};

// Up to `count` alike windows (pixels `key`, vector X and its interval),
// the first at (VarX, VarY): one window, then the ones its move lets walk.
Taken TakeWindows(Trainer& tr, std::uint32_t key, const float* X, const Interval& interval,
                  long long count, long long VarX, long long VarY) {
  const Outcome o = Window(tr, key, X, interval, VarX, VarY);
  Taken taken;
  taken.windows = 1;
  taken.full = o.full;
  taken.settled = o.unchanged;
  if (o.moved >= 0) {
    const long long left = Walk(tr, key, X, interval, o.moved, count - 1, &taken.settled);
    taken.windows = count - left;
  }
  return taken;
}

// The neurons in order of creation, as a cycle search keeps them.
struct TableSnapshot {
  int n = -1;
  std::uint64_t hash = 0;
  std::vector<float> w;  // 5 per neuron
};

void Take(const Trainer& tr, TableSnapshot* s) {
  s->n = tr.n;
  s->hash = tr.hash;
  s->w.resize(5 * static_cast<std::size_t>(tr.n));
  for (int i = 0; i < tr.n; ++i) {
    for (int j = 0; j < 5; ++j)
      s->w[5 * static_cast<std::size_t>(i) + j] = tr.t.w[j][tr.position[i]];
  }
}

// Whether the table holds exactly, bit for bit, what `s` holds.
bool Holds(const Trainer& tr, const TableSnapshot& s) {
  if (tr.n != s.n || tr.hash != s.hash) return false;
  for (int i = 0; i < tr.n; ++i) {
    for (int j = 0; j < 5; ++j) {
      if (std::bit_cast<std::uint32_t>(tr.t.w[j][tr.position[i]]) !=
          std::bit_cast<std::uint32_t>(s.w[5 * static_cast<std::size_t>(i) + j])) {
        return false;
      }
    }
  }
  return true;
}

// The vector of a window of four zeros.
struct ZeroWindow {
  float X[5];
  ZeroWindow() {
    std::uint16_t x[5] = {0, 0, 0, 0, 0};
    Normaliza_X(x, X, 4);
  }
};

// `count` windows wholly off the screen, all zeros. Returns true when the
// table fills up among them. Every such window sees the same pixels, so
// the table after a window is a function of the table before it: once the
// table holds what it held L windows earlier, the rest of the stretch runs
// through that cycle again and again, and whole cycles are passed over
// (README.md, "Stretches off the screen").
bool OffScreenStretch(Trainer& tr, long long count) {
  static const ZeroWindow kZero;
  // The table's hash is kept up only here, from the first snapshot on.
  struct Hashing {
    Trainer& tr;
    void Start() {
      tr.hash = 0;
      for (int i = 0; i < tr.n; ++i) tr.hash ^= NeuronHash(tr, i, tr.position[i]);
      tr.hashing = true;
    }
    ~Hashing() { tr.hashing = false; }
  } hashing{tr};
  // Brent's search for the cycle, over the tables seen after each window
  // or walk (README.md, "Stretches off the screen"); since_saved counts
  // the windows.
  TableSnapshot saved;
  long long power = 1, checks = 0, since_saved = 0;
  bool first = true, jumped = false;
  while (count > 0) {
    // Off the screen: no marker to set (the position is never on screen).
    const Taken taken = TakeWindows(tr, 0, kZero.X, {}, count, -2, -2);
    count -= taken.windows;
    if (taken.full) return true;
    if (taken.settled) return false;  // so is every window left in the stretch
    if (tr.on_screen) GraphAttend();
    if (jumped) continue;
    // The search starts from the table after the first window: most
    // stretches end there.
    if (first) {
      first = false;
      if (count > 0) {
        hashing.Start();
        Take(tr, &saved);
      }
      continue;
    }
    since_saved += taken.windows;
    ++checks;
    if (Holds(tr, saved)) {
      count %= since_saved;  // whole cycles passed over
      jumped = true;
    } else if (checks == power) {
      Take(tr, &saved);
      power *= 2;
      checks = 0;
      since_saved = 0;
    }
  }
  return false;
}

// The smallest k >= 0 with begin + 2k > limit.
long long FirstPast(long long begin, long long limit) {
  const long long d = limit - begin;
  return d < 0 ? 0 : d / 2 + 1;
}

}  // namespace

TrainingResult TrainKohonenWith(SearchFunction search, const PixelView& view, bool on_screen,
                                ScreenRect rect, std::uint8_t dim, float R0, float alfa,
                                TrainingProgress progress) {
  const auto [xpos, ypos, linhas, colunas] = rect;
  if (dim != 4) std::abort();
  auto tr = std::make_unique<Trainer>();
  tr->search = search;
  tr->on_screen = on_screen;
  tr->threshold = RadiusThreshold(R0);
  tr->alfa = alfa;
  ClearTable(tr->t);

  // Windows start at xpos + 2k and ypos + 2m. A row ends once the next
  // start passes xpos + colunas; the scan ends once the row passes
  // ypos + linhas, a test made after every window, so a negative linhas
  // stops the scan after its first window.
  const long long per_row = linhas < 0 ? 1 : colunas < 0 ? 1 : colunas / 2 + 1;
  const long long window_rows = linhas < 0 ? 1 : linhas / 2 + 1;
  const long long maxx = view.width - 1, maxy = view.height - 1;
  // Rows [0, m_inside) lie above the pixels and [m_below, window_rows)
  // below: there every window reads 0.
  const long long m_inside = std::clamp(FirstPast(ypos, -2), 0LL, window_rows);
  const long long m_below = std::clamp(FirstPast(ypos, maxy), m_inside, window_rows);
  // Columns [0, k_inside) lie left of the pixels and [k_beyond, per_row)
  // right of them.
  const long long k_inside = std::clamp(FirstPast(xpos, -2), 0LL, per_row);
  const long long k_beyond = std::clamp(FirstPast(xpos, maxx), k_inside, per_row);
  auto row_done = [&](long long m) {
    if (progress.row_done != nullptr) progress.row_done(progress.context, m, window_rows, tr->n);
  };

  // A row of windows at once, as runs of windows of the same pixels side
  // by side: each run's key, length, vector and interval. At most half the
  // view's width and one more windows touch its pixels.
  const auto across = static_cast<std::size_t>(k_beyond - k_inside);
  std::vector<std::uint32_t> keys(across);
  std::vector<long long> lengths(across);
  std::vector<std::uint16_t> raw(4 * across);
  std::vector<float> vectors(5 * across);
  std::vector<Interval> intervals(across);
  const double T = static_cast<double>(tr->threshold) - kMargin;

  // The row pair's pixels with a 0 either side: the windows' first
  // columns run from -1 to the view's last one.
  const auto width = static_cast<std::size_t>(view.width);
  std::vector<std::uint8_t> pair[2] = {std::vector<std::uint8_t>(width + 2),
                                       std::vector<std::uint8_t>(width + 2)};
  const long long x0 = xpos + 2 * k_inside + 1;  // the first window's column in `pair`

  bool full = OffScreenStretch(*tr, m_inside * per_row);
  for (long long m = m_inside; m < m_below && !full; ++m) {
    const long long VarY = ypos + 2 * m;
    full = OffScreenStretch(*tr, k_inside);
    for (int i = 0; i < 2; ++i) {
      const long long y = VarY + i;
      if (y >= 0 && y < view.height && width > 0) {
        std::memcpy(&pair[i][1], view.pixels + static_cast<std::size_t>(y) * width, width);
      } else {
        std::fill(pair[i].begin(), pair[i].end(), 0);
      }
    }
    // (With no window on the view the offset is not used.)
    const std::uint8_t* top = pair[0].data() + (across > 0 ? x0 : 0);
    const std::uint8_t* bottom = pair[1].data() + (across > 0 ? x0 : 0);
    std::size_t runs = 0;
    for (std::size_t k = 0; k < across; ++k) {
      const unsigned p[4] = {top[2 * k], top[2 * k + 1], bottom[2 * k], bottom[2 * k + 1]};
      const std::uint32_t key = p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24;
      if (runs > 0 && key == keys[runs - 1]) {
        ++lengths[runs - 1];
        continue;
      }
      keys[runs] = key;
      lengths[runs] = 1;
      for (int i = 0; i < 4; ++i) raw[4 * runs + i] = static_cast<std::uint16_t>(4 * p[i]);
      ++runs;
    }
    NormalizeWindows(raw.data(), static_cast<int>(runs), vectors.data());
    // The intervals in one go, for the length of the neurons now, unless
    // the table is searched whole.
    const bool work_out = tr->sorted && T > 0 && tr->n > kSmallTable;
    for (std::size_t r = 0; r < runs; ++r) {
      intervals[r] = work_out ? ProjectionInterval(tr->length, T, &vectors[5 * r]) : Interval{};
    }
    long long k = k_inside;  // the run's first window
    for (std::size_t r = 0; r < runs && !full; k += lengths[r], ++r) {
      for (long long left = lengths[r]; left > 0 && !full;) {
        const long long VarX = xpos + 2 * (k + lengths[r] - left);
        const Taken taken =
            TakeWindows(*tr, keys[r], &vectors[5 * r], intervals[r], left, VarX, VarY);
        left -= taken.windows;
        full = taken.full;
        if (taken.settled) break;  // nor does the rest of the run change anything
      }
    }
    if (!full) full = OffScreenStretch(*tr, per_row - k_beyond);
    // Once a row: the window is attended even where no marker was set.
    if (on_screen) GraphAttend();
    row_done(m + 1);
  }
  if (!full) full = OffScreenStretch(*tr, (window_rows - m_below) * per_row);
  row_done(window_rows);

  TrainingResult r;
  r.end = full ? TrainingEnd::kOutOfNeurons : TrainingEnd::kComplete;
  r.W.resize(static_cast<std::size_t>(tr->n));
  for (int i = 0; i < tr->n; ++i) {
    for (int j = 0; j < 5; ++j) r.W[i][j] = tr->t.w[j][tr->position[i]];
  }
  return r;
}

TrainingResult TrainKohonen(ScreenRect rect, std::uint8_t dim, float R0, float alfa,
                            TrainingProgress progress) {
  return TrainKohonenWith(ChosenSearch(), GraphPixelView(), true, rect, dim, R0, alfa, progress);
}

TrainingResult TrainKohonenOn(const PixelView& view, ScreenRect rect, std::uint8_t dim, float R0,
                              float alfa) {
  return TrainKohonenWith(ChosenSearch(), view, false, rect, dim, R0, alfa);
}

void GeradorKohonen(ScreenRect rect, std::uint8_t dim, float R0, float alfa,
                    TrainingProgress progress) {
  const TrainingResult r = TrainKohonen(rect, dim, R0, alfa, progress);
  if (r.end == TrainingEnd::kOutOfNeurons) EndRun(RunFailure::kOutOfNeurons);
  // From here on a close of the window cannot end the run half-written.
  const CommitSection commit;
  if (!WriteCodebook("teste.cod", r.W)) EndRun(RunFailure::kCodebookWrite);
}

// The trainer as the program runs it: the same neurons, bit for bit, as the
// window-by-window reading in kohonen_reference.cc, with three shortcuts
// that change no outcome. Why each is exact, and the search bound's proof:
// README.md, "The fast trainer".
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
  // XOR of NeuronHash over the neurons in use: equal tables, equal hashes.
  std::uint64_t hash = 0;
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

double Length(const float* v) {
  double s = 0;
  for (int j = 0; j < 5; ++j) s += static_cast<double>(v[j]) * v[j];
  return std::sqrt(s) * (1 + 1e-9);
}

void Swap(Trainer& tr, int p, int q) {
  for (auto& column : tr.t.w) std::swap(column[p], column[q]);
  std::swap(tr.t.number[p], tr.t.number[q]);
  std::swap(tr.projection[p], tr.projection[q]);
  tr.position[tr.t.number[p]] = p;
  tr.position[tr.t.number[q]] = q;
}

// Notes the length of the neuron at p; gives up the order when the bound
// no longer holds there.
void NoteLength(Trainer& tr, int p) {
  float v[5];
  for (int j = 0; j < 5; ++j) v[j] = tr.t.w[j][p];
  const double c = Length(v);
  if (!(c <= kMaxLength)) tr.sorted = false;  // also NaN and infinity
  tr.length = std::max(tr.length, c);
}

// The first position p in the sorted a[0 .. n-1] with a[p] > x (when
// `after`) or a[p] >= x, without branches that mispredict.
template <bool after>
int FirstPosition(const double* a, int n, double x) {
  int base = 0;
  while (n > 1) {
    const int half = n / 2;
    const double v = a[base + half - 1];
    base += (after ? v <= x : v < x) ? half : 0;
    n -= half;
  }
  if (n == 1) base += after ? a[base] <= x : a[base] < x;
  return base;
}

void Append(Trainer& tr, const float* X) {
  const double a = Projection(X);
  int q = tr.n;
  if (tr.sorted) {
    q = FirstPosition<true>(tr.projection, tr.n, a);
    const int m = tr.n - q;
    for (auto& column : tr.t.w) std::memmove(&column[q + 1], &column[q], m * sizeof(float));
    std::memmove(&tr.t.number[q + 1], &tr.t.number[q], m * sizeof(int));
    std::memmove(&tr.projection[q + 1], &tr.projection[q], m * sizeof(double));
    for (int p = q + 1; p <= tr.n; ++p) tr.position[tr.t.number[p]] = p;
  }
  for (int j = 0; j < 5; ++j) tr.t.w[j][q] = X[j];
  tr.t.number[q] = tr.n;
  tr.projection[q] = a;
  tr.position[tr.n] = q;
  tr.hash ^= NeuronHash(tr, tr.n, q);
  ++tr.n;
  NoteLength(tr, q);
}

// The neuron at p has moved: back into order.
void Resort(Trainer& tr, int p) {
  NoteLength(tr, p);
  if (!tr.sorted) return;
  float v[5];
  for (int j = 0; j < 5; ++j) v[j] = tr.t.w[j][p];
  tr.projection[p] = Projection(v);
  while (p > 0 && tr.projection[p - 1] > tr.projection[p]) {
    Swap(tr, p - 1, p);
    --p;
  }
  while (p + 1 < tr.n && tr.projection[p + 1] < tr.projection[p]) {
    Swap(tr, p, p + 1);
    ++p;
  }
}

// The positions that may hold the winner, as whole blocks of 8.
void SearchRange(const Trainer& tr, const float* X, int* begin, int* end) {
  const int all = (tr.n + 7) / 8 * 8;
  *begin = 0;
  *end = all;
  const double T = static_cast<double>(tr.threshold) - kMargin;
  if (!tr.sorted || tr.n == 0 || !(T > 0)) return;
  double x2 = 0;
  for (int j = 0; j < 5; ++j) x2 += static_cast<double>(X[j]) * X[j];
  const double nx = std::sqrt(x2), b = Projection(X);
  const double c = T / (tr.length * nx);
  if (c >= 1) {  // no neuron is long enough to reach the threshold
    *end = 0;
    return;
  }
  // The interval of projections that can reach T (README.md, "The bound").
  const double cb = std::clamp(b / nx, -1.0, 1.0), sb = std::sqrt(1 - cb * cb);
  const double cd = std::max(c, -1.0), sd = std::sqrt(1 - cd * cd);
  const double N = tr.length;
  const double a_max = (cd < cb ? N : N * (cb * cd + sb * sd)) + kSlack;
  const double a_min = (cd < -cb ? -N : N * (cb * cd - sb * sd)) - kSlack;
  const int p0 = FirstPosition<false>(tr.projection, tr.n, a_min);
  const int p1 = FirstPosition<true>(tr.projection, tr.n, a_max);
  *begin = p0 / 8 * 8;
  *end = std::min(all, (p1 + 7) / 8 * 8);
  if (*end < *begin) *end = *begin;
}

// One window with pixels p[0..3] (top-left, top-right, bottom-left,
// bottom-right) at (VarX, VarY), which may lie off the screen. Returns true
// when the table is full afterwards. Sets *unchanged when the window left
// the table as it was.
// `normalized`, when not null, is the window's vector already made.
bool Window(Trainer& tr, const unsigned* p, long long VarX, long long VarY, bool* unchanged,
            const float* normalized = nullptr) {
  const std::uint32_t key = p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24;
  Trainer::MemoEntry& e = MemoSlot(tr, key);
  if (e.key == key && e.generation == tr.generation) {
    *unchanged = true;
    return false;
  }
  float X_Norm[5];
  if (normalized != nullptr) {
    std::memcpy(X_Norm, normalized, sizeof X_Norm);
  } else {
    std::uint16_t x[5];
    for (int i = 0; i < 4; ++i) x[i] = static_cast<std::uint16_t>(4 * p[i]);
    Normaliza_X(x, X_Norm, 4);
  }
  int begin, end;
  SearchRange(tr, X_Norm, &begin, &end);
  const SearchResult r = tr.search(tr.t, begin, end, X_Norm, tr.threshold);
  if (r.position >= 0) {
    const std::uint64_t old_hash = NeuronHash(tr, tr.t.number[r.position], r.position);
    bool moved = false;
    for (int j = 0; j < 5; ++j) {
      float& w = tr.t.w[j][r.position];
      const auto delta =
          static_cast<float>((static_cast<double>(X_Norm[j]) - static_cast<double>(w)) * tr.alfa);
      const auto updated = static_cast<float>(static_cast<double>(w) + static_cast<double>(delta));
      moved |= std::bit_cast<std::uint32_t>(updated) != std::bit_cast<std::uint32_t>(w);
      w = updated;
    }
    if (moved) {
      ++tr.generation;
      tr.hash ^= old_hash ^ NeuronHash(tr, tr.t.number[r.position], r.position);
      Resort(tr, r.position);
      *unchanged = false;
    } else {
      e.key = key;
      e.generation = tr.generation;
      *unchanged = true;
    }
    return false;
  }
  Append(tr, X_Norm);
  ++tr.generation;
  *unchanged = false;
  // Off the screen a marker changes nothing; the positions that reach here
  // from a stretch off the screen may not even fit an int.
  if (tr.on_screen && VarX >= -1 && VarX <= getmaxx() && VarY >= -1 && VarY <= getmaxy()) {
    putpixel(static_cast<int>(VarX), static_cast<int>(VarY), 63);
  }
  return tr.n >= kMaxNeurons;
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

// `count` windows wholly off the screen, all zeros. Returns true when the
// table fills up among them. Every such window sees the same pixels, so
// the table after a window is a function of the table before it: once the
// table holds what it held L windows earlier, the rest of the stretch runs
// through that cycle again and again, and whole cycles are passed over
// (README.md, "Stretches off the screen").
bool OffScreenStretch(Trainer& tr, long long count) {
  static constexpr unsigned kZeros[4] = {0, 0, 0, 0};
  TableSnapshot saved;
  long long power = 1, since_saved = 0;  // Brent's search for the cycle
  bool jumped = false;
  Take(tr, &saved);
  for (; count > 0; --count) {
    bool unchanged = false;
    // Off the screen: no marker to set (the position is never on screen).
    if (Window(tr, kZeros, -2, -2, &unchanged)) return true;
    if (unchanged) return false;  // so is every window left in the stretch
    if (tr.on_screen) GraphAttend();
    if (jumped) continue;
    ++since_saved;
    if (Holds(tr, saved)) {
      // A cycle of since_saved windows: count - 1 windows are left.
      count = (count - 1) % since_saved + 1;
      jumped = true;
    } else if (since_saved == power) {
      Take(tr, &saved);
      power *= 2;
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

  bool full = OffScreenStretch(*tr, m_inside * per_row);
  for (long long m = m_inside; m < m_below && !full; ++m) {
    const long long VarY = ypos + 2 * m;
    full = OffScreenStretch(*tr, k_inside);
    for (long long k = k_inside; k < k_beyond && !full; ++k) {
      const long long VarX = xpos + 2 * k;
      const unsigned p[4] = {view.At(VarX, VarY), view.At(VarX + 1, VarY), view.At(VarX, VarY + 1),
                             view.At(VarX + 1, VarY + 1)};
      bool unchanged;
      full = Window(*tr, p, VarX, VarY, &unchanged);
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

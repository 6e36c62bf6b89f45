#include "codebook/neuron_table.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// How far a float dot product may lie from the exact one is below 1e-6 for
// neurons no longer than kMaxLength and window vectors of length 1. The
// bound is worked out for the threshold less kMargin and the interval
// widened by kSlack, to leave that and the double rounding of the bound far
// behind (README.md, "The margin").
constexpr double kMargin = 1e-5;
constexpr double kSlack = 1e-6;
constexpr double kMaxLength = 2.0;
// A noted length is raised by this factor, a few units in the last place
// of a double square root and more, so that it stays at least the length
// of the neuron whatever the rounding of the square root.
constexpr double kLengthRounding = 1 + 1e-9;

double Projection(const float* v) { return 0.5 * (static_cast<double>(v[0]) + v[1] + v[2] + v[3]); }

// The interval of window vector X_Norm for neurons no longer than `length`
// to reach `reach` > 0 (the threshold less the margin).
ProjectionInterval WorkOutInterval(double length, double reach, const float* X_Norm) {
  double x2 = 0;
  for (int j = 0; j < 5; ++j) x2 += static_cast<double>(X_Norm[j]) * X_Norm[j];
  const double x_length = std::sqrt(x2), b = Projection(X_Norm);
  const double c = reach / (length * x_length);
  ProjectionInterval interval;
  interval.length = length;
  if (c >= 1) {
    interval.empty = true;
    return interval;
  }
  const double cos_beta = std::clamp(b / x_length, -1.0, 1.0),
               sin_beta = std::sqrt(1 - cos_beta * cos_beta);
  const double cos_delta = std::max(c, -1.0), sin_delta = std::sqrt(1 - cos_delta * cos_delta);
  interval.high =
      (cos_delta < cos_beta ? length : length * (cos_beta * cos_delta + sin_beta * sin_delta)) +
      kSlack;
  interval.low =
      (cos_delta < -cos_beta ? -length : length * (cos_beta * cos_delta - sin_beta * sin_delta)) -
      kSlack;
  return interval;
}

// Bucket boundaries, exact in double: -1, -1 + 2 / buckets, ..., 1.
double Boundary(int k, int buckets) { return -1.0 + k * (2.0 / buckets); }

// The first k with Boundary(k) > a; buckets + 1 when there is none.
int FirstBoundaryAbove(double a, int buckets) {
  if (!(a >= -1)) return 0;
  const double q = (a + 1) * (buckets / 2.0);
  if (q >= buckets) return buckets + 1;
  int k = static_cast<int>(q) + 1;
  while (k > 0 && Boundary(k - 1, buckets) > a) --k;
  while (k <= buckets && Boundary(k, buckets) <= a) ++k;
  return k;
}

}  // namespace

NeuronTable::NeuronTable(int limit, float threshold, SearchFunction search)
    : limit_(limit),
      threshold_(threshold),
      search_(search),
      projection_(static_cast<std::size_t>(limit)),
      position_(static_cast<std::size_t>(limit)),
      below_(kBuckets + 1, 0),
      t_(limit) {}

void NeuronTable::Load(int number, float* w) const {
  t_.Get(position_[static_cast<std::size_t>(number)], w);
}

// A hash of neuron `number` holding the weights at position p.
std::uint64_t NeuronTable::NeuronHash(int number, int p) const {
  std::uint64_t h = 0x9E3779B97F4A7C15u * static_cast<std::uint64_t>(number + 1);
  float w[5];
  t_.Get(p, w);
  for (int j = 0; j < 5; ++j) {
    h ^= std::bit_cast<std::uint32_t>(w[j]);
    h *= 0xBF58476D1CE4E5B9u;
    h ^= h >> 31;
  }
  return h;
}

// Notes the length of the neuron at p; gives up the order when the bound
// no longer holds there.
inline void NeuronTable::NoteLength(int p) {
  float w[5];
  t_.Get(p, w);
  double square = 0;
  for (float v : w) square += static_cast<double>(v) * v;
  // No longer than one noted before: the same operations give no more.
  if (square <= largest_square_) return;
  const double length = std::sqrt(square) * kLengthRounding;
  if (!(length <= kMaxLength)) sorted_ = false;  // also NaN and infinity
  length_ = std::max(length_, length);
  largest_square_ = std::max(largest_square_, square);
}

// The first position p of the sorted part with projection > x (when
// `after`) or >= x, looked for from the bucket holding x onwards among the
// first `limit` positions.
template <bool after>
int NeuronTable::FirstPosition(double x, int limit) const {
  const int k = FirstBoundaryAbove(x, kBuckets) - 1;
  int p = std::min(k < 0 ? 0 : below_[static_cast<std::size_t>(k)], limit);
  const double* projection = projection_.data();
  while (p < limit && (after ? projection[p] <= x : projection[p] < x)) ++p;
  return p;
}

// Neuron `number` with weights w goes to position p.
inline void NeuronTable::Place(int p, const float* w, int number, double projection) {
  t_.Set(p, w);
  t_.number[p] = number;
  ProjectionAt(p) = projection;
  position_[static_cast<std::size_t>(number)] = p;
}

// The tail into the sorted part: sorted by itself, then merged from the
// end, each neuron moved once.
void NeuronTable::MergeTail() {
  struct Entry {
    float w[5];
    int number;
    double projection;
  };
  Entry tail[kTail];
  const int m = n_ - sorted_n_;
  for (int i = 0; i < m; ++i) {
    const int p = sorted_n_ + i;
    t_.Get(p, tail[i].w);
    tail[i].number = t_.number[p];
    tail[i].projection = ProjectionAt(p);
  }
  for (int i = 1; i < m; ++i) {  // by projection; a few entries
    for (int k = i; k > 0 && tail[k - 1].projection > tail[k].projection; --k) {
      std::swap(tail[k - 1], tail[k]);
    }
  }
  // From the last tail entry down: the sorted neurons above it move up by
  // the entries still to place, in one block a column.
  int end = sorted_n_;  // sorted neurons [end, sorted_n_) have moved
  for (int j = m - 1; j >= 0; --j) {
    const int q = FirstPosition<true>(tail[j].projection, end);
    const auto count = static_cast<std::size_t>(end - q);
    for (float* column : t_.w) std::memmove(&column[q + j + 1], &column[q], count * sizeof(float));
    std::memmove(&t_.number[q + j + 1], &t_.number[q], count * sizeof(int));
    std::memmove(&ProjectionAt(q + j + 1), &ProjectionAt(q), count * sizeof(double));
    Place(q + j, tail[j].w, tail[j].number, tail[j].projection);
    end = q;
  }
  for (int p = end; p < n_; ++p) position_[static_cast<std::size_t>(t_.number[p])] = p;
  sorted_n_ = n_;
  // Each boundary counts the entries below it: from the lowest entry's
  // bucket up, in one pass (the entries' buckets ascend with them).
  int bucket[kTail];
  for (int j = 0; j < m; ++j) bucket[j] = FirstBoundaryAbove(tail[j].projection, kBuckets);
  int below = 0;
  for (int k = m > 0 ? bucket[0] : kBuckets + 1; k <= kBuckets; ++k) {
    while (below < m && bucket[below] <= k) ++below;
    below_[static_cast<std::size_t>(k)] += below;
  }
}

// The neuron at p has moved: back into order.
void NeuronTable::Resort(int p) {
  NoteLength(p);
  if (!sorted_) return;
  float v[5];
  t_.Get(p, v);
  const double a = Projection(v);
  if (p >= sorted_n_) {  // the tail keeps no order
    ProjectionAt(p) = a;
    return;
  }
  // Its bucket counts follow it. (The arrays are held in locals: stores
  // through them could otherwise alias the members, and every step would
  // load them again.)
  double* const projection = projection_.data();
  int* const position = position_.data();
  int* const below = below_.data();
  int* const numbers = t_.number;
  float* const columns[5] = {t_.w[0], t_.w[1], t_.w[2], t_.w[3], t_.w[4]};
  const int sorted_n = sorted_n_;
  const double from = projection[p];
  const int was = FirstBoundaryAbove(from, kBuckets), is = FirstBoundaryAbove(a, kBuckets);
  for (int k = is; k < was && k <= kBuckets; ++k) ++below[k];
  for (int k = was; k < is && k <= kBuckets; ++k) --below[k];
  // Its new place q: past every neighbour on the wrong side of a. The
  // neurons between move by one, each once.
  const int number = numbers[p];
  int q = p;
  while (q > 0 && projection[q - 1] > a) --q;
  if (q == p) {
    while (q + 1 < sorted_n && projection[q + 1] < a) ++q;
  }
  const int step = q < p ? -1 : 1;
  for (int k = p; k != q; k += step) {
    for (float* column : columns) column[k] = column[k + step];
    numbers[k] = numbers[k + step];
    projection[k] = projection[k + step];
    position[numbers[k]] = k;
  }
  Place(q, v, number, a);
}

// The order, built once as the table reaches kOrderFrom neurons: the length
// bound from the neurons as they are now (the bound asks no more), then the
// neurons sorted by projection and the bucket counts of them all.
void NeuronTable::BuildOrder() {
  ordered_ = true;
  for (int p = 0; p < n_; ++p) NoteLength(p);
  if (!sorted_) return;
  struct Entry {
    float w[5];
    int number;
    double projection;
  };
  std::vector<Entry> entries(static_cast<std::size_t>(n_));
  for (int p = 0; p < n_; ++p) {
    Entry& e = entries[static_cast<std::size_t>(p)];
    t_.Get(p, e.w);
    e.number = t_.number[p];
    e.projection = Projection(e.w);
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.projection < b.projection; });
  std::fill(below_.begin(), below_.end(), 0);
  for (int p = 0; p < n_; ++p) {
    const Entry& e = entries[static_cast<std::size_t>(p)];
    Place(p, e.w, e.number, e.projection);
    const int k = FirstBoundaryAbove(e.projection, kBuckets);
    if (k <= kBuckets) ++below_[static_cast<std::size_t>(k)];
  }
  for (int k = 1; k <= kBuckets; ++k)
    below_[static_cast<std::size_t>(k)] += below_[static_cast<std::size_t>(k - 1)];
  sorted_n_ = n_;
}

void NeuronTable::Changed() {
  ++generation_;
#ifndef NDEBUG
  assert(CheckInvariants().ok() && "the neuron table's bookkeeping broke");
#endif
}

void NeuronTable::Add(const float* X_Norm) {
  const int q = n_;
  if (!ordered_) {
    t_.Set(q, X_Norm);  // (position q holds number q from the start)
    position_[static_cast<std::size_t>(q)] = q;
    if (hashing_) hash_ ^= NeuronHash(n_, q);
    ++n_;
    if (n_ == kOrderFrom) BuildOrder();
    Changed();
    return;
  }
  Place(q, X_Norm, n_, Projection(X_Norm));
  if (hashing_) hash_ ^= NeuronHash(n_, q);
  ++n_;
  NoteLength(q);
  if (sorted_ && n_ - sorted_n_ == kTail) MergeTail();
  Changed();
}

void NeuronTable::Move(int number, const float* w) {
  const int p = position_[static_cast<std::size_t>(number)];
  if (hashing_) hash_ ^= NeuronHash(number, p);
  t_.Set(p, w);
  if (hashing_) hash_ ^= NeuronHash(number, p);
  if (ordered_) Resort(p);
  Changed();
}

ProjectionInterval NeuronTable::IntervalFor(const float* X_Norm) const {
  const double reach = static_cast<double>(threshold_) - kMargin;
  if (!ordered_ || !sorted_ || !(reach > 0)) return {};
  return WorkOutInterval(length_, reach, X_Norm);
}

Winner NeuronTable::Search(const float* X_Norm, const ProjectionInterval& worked_out) const {
  const int all = (n_ + 7) / 8 * 8;
  const double reach = static_cast<double>(threshold_) - kMargin;
  SearchResult r;
  if (!ordered_ || !sorted_ || !(reach > 0)) {
    const PositionRange whole[] = {{0, all}};
    r = search_(t_, std::span<const PositionRange>(whole), X_Norm, threshold_);
  } else {
    const ProjectionInterval interval =
        worked_out.length == length_ ? worked_out : WorkOutInterval(length_, reach, X_Norm);
    if (interval.empty) return {};
    const int begin = FirstPosition<false>(interval.low, sorted_n_) / 8 * 8;
    const int end = std::min(all, (FirstPosition<true>(interval.high, sorted_n_) + 7) / 8 * 8);
    const int tail = sorted_n_ / 8 * 8;
    if (end >= tail) {
      const PositionRange one[] = {{std::min(begin, tail), all}};
      r = search_(t_, std::span<const PositionRange>(one), X_Norm, threshold_);
    } else {
      const PositionRange two[] = {{begin, std::max(begin, end)}, {tail, all}};
      r = search_(t_, std::span<const PositionRange>(two), X_Norm, threshold_);
    }
  }
  if (r.position < 0) return {};
  return {t_.number[r.position], r.value, r.position};
}

Winner NeuronTable::SearchWithout(int hidden, const float* X_Norm,
                                  const ProjectionInterval& interval) {
  // Hidden behind NaN, which never wins, for one search.
  const int p = position_[static_cast<std::size_t>(hidden)];
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  const float nothing[5] = {kNaN, kNaN, kNaN, kNaN, kNaN};
  float w[5];
  t_.Get(p, w);
  t_.Set(p, nothing);
  const Winner winner = Search(X_Norm, interval);
  t_.Set(p, w);
  return winner;
}

void NeuronTable::StartHashing() {
  hash_ = 0;
  for (int i = 0; i < n_; ++i) hash_ ^= NeuronHash(i, position_[static_cast<std::size_t>(i)]);
  hashing_ = true;
}

std::vector<Neuron> NeuronTable::Neurons() const {
  std::vector<Neuron> W(static_cast<std::size_t>(n_));
  for (int i = 0; i < n_; ++i) Load(i, W[static_cast<std::size_t>(i)].data());
  return W;
}

Status NeuronTable::CheckInvariants() const {
  auto fail = [](std::string what) { return Status::Damaged(std::move(what)); };
  for (int i = 0; i < n_; ++i) {
    const int p = position_[static_cast<std::size_t>(i)];
    if (p < 0 || p >= n_ || t_.number[p] != i)
      return fail("neuron " + std::to_string(i) + " is not where its position says");
  }
  for (int p = n_; p < t_.capacity(); ++p) {
    float w[5];
    t_.Get(p, w);
    for (float v : w) {
      if (!std::isnan(v)) return fail("position " + std::to_string(p) + " is no NaN");
    }
  }
  if (hashing_) {
    std::uint64_t hash = 0;
    for (int i = 0; i < n_; ++i) hash ^= NeuronHash(i, position_[static_cast<std::size_t>(i)]);
    if (hash != hash_) return fail("the hash is stale");
  }
  if (!ordered_) {
    if (n_ >= kOrderFrom) return fail("a table this large keeps no order");
    for (int i = 0; i < n_; ++i) {
      if (position_[static_cast<std::size_t>(i)] != i)
        return fail("neuron " + std::to_string(i) + " has moved in a table without order");
    }
    return {};
  }
  if (!sorted_) return {};  // the order and the bound are given up
  if (n_ - sorted_n_ >= kTail || sorted_n_ > n_) return fail("the tail is too long");
  for (int p = 0; p < n_; ++p) {
    float w[5];
    t_.Get(p, w);
    double square = 0;
    for (float v : w) square += static_cast<double>(v) * v;
    if (ProjectionAt(p) != Projection(w))
      return fail("the projection at " + std::to_string(p) + " is stale");
    if (!(std::sqrt(square) <= length_)) return fail("a neuron is longer than the length bound");
    if (p > 0 && p < sorted_n_ && ProjectionAt(p - 1) > ProjectionAt(p))
      return fail("the sorted part is out of order at " + std::to_string(p));
  }
  // below[k] counts the projections whose first boundary above is at most k.
  std::vector<int> below(kBuckets + 2, 0);
  for (int p = 0; p < sorted_n_; ++p) {
    ++below[static_cast<std::size_t>(FirstBoundaryAbove(ProjectionAt(p), kBuckets))];
  }
  for (int k = 1; k <= kBuckets; ++k)
    below[static_cast<std::size_t>(k)] += below[static_cast<std::size_t>(k - 1)];
  below.pop_back();
  if (below != below_) return fail("a bucket count is wrong");
  return {};
}

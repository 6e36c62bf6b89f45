#include "codec/rate_distortion.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "block/block.h"
#include "codebook/codebook_file.h"
#include "codec/index_model.h"
#include "codec/index_stream.h"
#include "platform/parallel.h"
#include "vq/deblock.h"
#include "vq/restore.h"
#include "vq/vq.h"

namespace {

// A neuron and its distortion as one sort key (ErrorKey, block/block.h).
using NearKey = std::uint32_t;

// The distortion of neuron levels w against block levels v, over the
// pixels `inside` marks.
std::uint32_t Distortion(const std::array<std::uint8_t, 4>& w, const std::array<unsigned, 4>& v,
                         unsigned inside) {
  return static_cast<std::uint32_t>(InsideError(v, inside, w));
}

// The `want` least keys seen, ascending: 1 .. kNearestWeighed + 1 of
// them, the room there is.
class Nearest {
 public:
  explicit Nearest(int want) : want_(std::clamp(want, 1, kNearestWeighed + 1)) {}
  void Offer(NearKey key) {
    if (size_ == want_ && key >= keys_[static_cast<std::size_t>(size_ - 1)]) return;
    int at = size_ < want_ ? size_++ : size_ - 1;
    while (at > 0 && keys_[static_cast<std::size_t>(at - 1)] > key) {
      keys_[static_cast<std::size_t>(at)] = keys_[static_cast<std::size_t>(at - 1)];
      --at;
    }
    keys_[static_cast<std::size_t>(at)] = key;
  }
  bool Full() const { return size_ == want_; }
  std::uint32_t WorstDistortion() const {
    return ErrorOfKey(keys_[static_cast<std::size_t>(size_ - 1)]);
  }
  int size() const { return size_; }
  NearKey operator[](int i) const { return keys_[static_cast<std::size_t>(i)]; }

 private:
  int want_, size_ = 0;
  std::array<NearKey, kNearestWeighed + 1> keys_{};
};

// The neurons by brightness (the sum of a block's levels), and within a
// brightness by contrast (its left column's levels less its right's), then
// by index: where the search for a neuron's nearest starts and how far it
// goes. Summed and differenced so, the levels are an orthogonal transform:
// D = (dS^2 + dC^2 + dV^2 + dX^2) / 4 for the differences of brightness,
// contrast and the two others, so D >= (dS^2 + dC^2) / 4.
struct SearchOrder {
  explicit SearchOrder(const ModelCodebook& cb) : brightness(cb.brightness), start(cb.group_start) {
    for (std::size_t g = 0; g + 1 < start.size(); ++g) {
      std::vector<std::pair<int, int>> group;
      for (int k = start[g]; k < start[g + 1]; ++k) {
        const int member = cb.members[static_cast<std::size_t>(k)];
        const auto& w = cb.levels[static_cast<std::size_t>(member)];
        group.emplace_back(w[0] - w[1] + w[2] - w[3], member);
      }
      std::sort(group.begin(), group.end());
      for (const auto& [c, member] : group) {
        contrast.push_back(c);
        neuron.push_back(static_cast<std::uint16_t>(member));
      }
    }
  }
  std::vector<int> brightness;        // the distinct brightnesses, ascending
  std::vector<int> start;             // brightness g: entries start[g] .. start[g + 1]
  std::vector<int> contrast;          // per entry
  std::vector<std::uint16_t> neuron;  // per entry
};

// The neurons of least squared distance from levels v, as many as
// *nearest keeps: the search goes out from v's own brightness and
// contrast, as far as the bound lets a neuron be nearer than the worst
// kept.
void FindNearest(const ModelCodebook& cb, const SearchOrder& order,
                 const std::array<unsigned, 4>& v, Nearest* nearest) {
  auto offer = [&](int k) {
    nearest->Offer(ErrorKey(Distortion(cb.levels[static_cast<std::size_t>(k)], v, 0xF),
                            static_cast<std::uint32_t>(k)));
  };
  const int l[4] = {static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                    static_cast<int>(v[3])};
  const int sum = BlockBrightness(v), contrast = l[0] - l[1] + l[2] - l[3];
  // Whether a distance d^2 from v (in brightness and contrast,
  // summed) leaves room for a neuron nearer than the worst kept.
  auto within = [&](int d2) {
    return !nearest->Full() || static_cast<std::uint32_t>(d2) <= 4 * nearest->WorstDistortion();
  };
  const int groups = static_cast<int>(order.brightness.size());
  int hi =
      static_cast<int>(std::lower_bound(order.brightness.begin(), order.brightness.end(), sum) -
                       order.brightness.begin());
  int lo = hi - 1;
  while (lo >= 0 || hi < groups) {
    const int below = lo >= 0 ? sum - order.brightness[static_cast<std::size_t>(lo)] : 1 << 12;
    const int above = hi < groups ? order.brightness[static_cast<std::size_t>(hi)] - sum : 1 << 12;
    const int gap = std::min(below, above);
    if (!within(gap * gap)) break;
    const int g = below <= above ? lo-- : hi++;
    const auto first = order.contrast.begin() + order.start[static_cast<std::size_t>(g)],
               last = order.contrast.begin() + order.start[static_cast<std::size_t>(g) + 1];
    const auto at = std::lower_bound(first, last, contrast);
    auto entry = [&](std::vector<int>::const_iterator it) {
      offer(order.neuron[static_cast<std::size_t>(it - order.contrast.begin())]);
    };
    for (auto it = at; it != last; ++it) {
      const int dc = *it - contrast;
      if (!within(gap * gap + dc * dc)) break;
      entry(it);
    }
    for (auto it = at; it != first;) {
      --it;
      const int dc = contrast - *it;
      if (!within(gap * gap + dc * dc)) break;
      entry(it);
    }
  }
}

// Each neuron's `want` nearest others by the squared distance of their
// levels (then by index), want per neuron.
std::vector<std::uint16_t> NearestNeurons(const ModelCodebook& cb, int want, int threads) {
  const SearchOrder order(cb);
  const std::size_t n = cb.levels.size(), w = static_cast<std::size_t>(want);
  std::vector<std::uint16_t> near(n * w);
  constexpr std::size_t kPiece = 256;
  ParallelForChunks(
      n, threads,
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
          Nearest nearest(want + 1);
          const auto& l = cb.levels[k];
          FindNearest(cb, order, {l[0], l[1], l[2], l[3]}, &nearest);
          std::size_t at = 0;
          for (int i = 0; i < nearest.size() && at < w; ++i) {
            const auto other = static_cast<std::uint16_t>(IndexOfKey(nearest[i]));
            if (other != k) near[k * w + at++] = other;
          }
        }
      },
      kPiece);
  return near;
}

// Whether block levels v span at most kFlatSpan levels over the pixels
// `inside` marks.
bool Flat(const std::array<unsigned, 4>& v, unsigned inside) {
  unsigned low = 63, high = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if ((inside >> i & 1) == 0) continue;
    low = std::min(low, v[i]);
    high = std::max(high, v[i]);
  }
  return high - low <= kFlatSpan;
}

// Chooses row `by`'s indices in `map` (encode's on entry, as the rows
// below are) and codes them with `coder`, the coder of the slice whose
// rows are top .. end - 1, with `rates` its blocks'. `sharp`: the coder's
// model is the sharp one, whose NextEscapeCost is NextCost itself.
void ChooseRow(const ModelCodebook& cb, const GreyPicture& picture, int by, int top, int end,
               double lambda, int want, const std::vector<std::uint16_t>& near,
               std::span<std::uint16_t> map, IndexMapCoder* coder, AheadRates* rates, bool sharp) {
  const int across = BlocksAcross(picture.width);
  std::uint16_t* row = map.data() + static_cast<std::size_t>(by) * static_cast<std::size_t>(across);
  const std::uint16_t* up = by > top ? row - across : nullptr;
  for (int bx = 0; bx < across; ++bx) {
    const std::array<unsigned, 4> v = BlockLevels(picture, bx, by);
    const unsigned inside = BlockInside(picture.width, picture.height, bx, by);
    const LookAhead ahead(cb, picture, map, bx, by, top, end, lambda, *rates);
    const TopStep step(cb, picture, up, bx, by, lambda);
    auto extra = [&](int k) {
      return ahead.Extra(k) + step.Of(cb.levels[static_cast<std::size_t>(k)]);
    };
    // The neighbours' indices first (their flags cost least), then
    // encode's, then the neurons nearest encode's.
    int weighed[5];
    int count = 0;
    if (bx > 0) weighed[count++] = row[bx - 1];
    if (up != nullptr) {
      weighed[count++] = up[bx];
      if (bx > 0) weighed[count++] = up[bx - 1];
      if (bx + 1 < across) weighed[count++] = up[bx + 1];
    }
    const int encoded = row[bx];
    double best_cost = 0;
    int best = -1;
    // J = D + lambda R: one whose D alone is the best J already cannot
    // beat it, and is not costed.
    auto weighs = [&](double d, std::uint32_t bits) { return Weighed(d, lambda, bits); };
    // D + Extra + the top edge's step is a D no less than D itself, so
    // every bound on D holds for it; the bits are kept for AheadRates.
    std::uint32_t best_bits = 0;
    auto weigh = [&](int k, double d) {
      if (best >= 0 && d >= best_cost) return;
      d += extra(k);
      if (best >= 0 && d >= best_cost) return;
      const std::uint32_t bits = coder->NextCost(static_cast<std::uint16_t>(k));
      const double cost = weighs(d, bits);
      if (best < 0 || cost < best_cost) best_cost = cost, best = k, best_bits = bits;
    };
    const int neighbours = count;
    // In a flat block, a diagonal neighbour's index is weighed only where
    // it is nearer the block than the left and up ones': a near tie taken
    // by its cheaper flag runs on along the diagonal (codec/README.md,
    // "Streaks").
    const int sides =
        Flat(v, inside) ? static_cast<int>(bx > 0) + static_cast<int>(up != nullptr) : 0;
    std::uint32_t nearest_side = 0xFFFFFFFFu;
    for (count = 0; count < neighbours; ++count) {
      const int k = weighed[count];
      bool again = false;  // each once
      for (int j = 0; j < count; ++j) again = again || weighed[j] == k;
      const std::uint32_t d = Distortion(cb.levels[static_cast<std::size_t>(k)], v, inside);
      if (count < sides) nearest_side = std::min(nearest_side, d);
      if (!again && (count < sides || d < nearest_side)) weigh(k, static_cast<double>(d));
    }
    // The rest are escapes, unless a neighbour holds them (weighed then):
    // none costs less than the flags refusing the neighbours. Weighed by
    // D, then by index, the first whose D + lambda x that floor is the
    // best J already ends the search.
    const double floor = lambda * (static_cast<double>(coder->NextEscapeFloor()) / 65536);
    Nearest escapes(1 + want);  // all of them, in order
    auto escape = [&](int k) {
      escapes.Offer(ErrorKey(Distortion(cb.levels[static_cast<std::size_t>(k)], v, inside),
                             static_cast<std::uint32_t>(k)));
    };
    escape(encoded);
    const std::uint16_t* others =
        near.data() + static_cast<std::size_t>(encoded) * static_cast<std::size_t>(want);
    for (int i = 0; i < want; ++i) escape(others[i]);
    // Past that, NextEscapeCost bounds each one's R first: R at or past
    // RateLimit(D, best J) cannot beat it either.
    for (int i = 0; i < escapes.size(); ++i) {
      const auto own = static_cast<double>(ErrorOfKey(escapes[i]));
      if (best >= 0 && own + floor >= best_cost) break;  // and so for the rest, by D
      const int k = static_cast<int>(IndexOfKey(escapes[i]));
      bool neighbour = false;
      for (int j = 0; j < neighbours; ++j) neighbour = neighbour || weighed[j] == k;
      if (neighbour) continue;
      const double d = own + extra(k);
      if (best >= 0 && d + floor >= best_cost) continue;
      std::uint32_t bits = 0;
      if (sharp) {
        // NextEscapeCost is NextCost itself: no bound to find first.
        bits = coder->NextCost(static_cast<std::uint16_t>(k));
      } else {
        const std::uint32_t limit = best >= 0 ? RateLimit(d, lambda, best_cost) : kNoRateLimit;
        bits = coder->NextEscapeCost(static_cast<std::uint16_t>(k), limit);
        if (bits >= limit) continue;
      }
      const double cost = weighs(d, bits);
      if (best < 0 || cost < best_cost) best_cost = cost, best = k, best_bits = bits;
    }
    bool neighbours_index = false;
    for (int j = 0; j < neighbours; ++j) neighbours_index = neighbours_index || weighed[j] == best;
    rates->Add(neighbours_index, best_bits);
    row[bx] = static_cast<std::uint16_t>(best);
    coder->AddBlock(row[bx]);
  }
}

// EncodeRateDistortion's map for lambda > 0, and into *slices the map's
// coded slices (`slice_rows` high, with model `kind`), each chosen and
// coded on its own, as the blocks are chosen, the slices on up to
// `threads` threads.
std::vector<std::uint16_t> Choose(const GreyPicture& picture, std::span<const Neuron> W,
                                  double lambda, int threads, Matching match, int slice_rows,
                                  MapModel kind, std::vector<std::vector<std::uint8_t>>* slices,
                                  const std::function<void(double part)>& progress) {
  std::vector<std::uint16_t> index = Encode(picture, W, threads, nullptr, match);
  if (progress) progress(0.2);
  const ModelCodebook cb = MakeModelCodebook(W);
  const int want = std::min(kNearestWeighed, static_cast<int>(W.size()) - 1);
  const std::vector<std::uint16_t> near = NearestNeurons(cb, want, threads);
  const int across = BlocksAcross(picture.width), down = BlocksAcross(picture.height);
  const int count = SliceCount(down, slice_rows);
  std::vector<std::vector<std::uint8_t>> coded(static_cast<std::size_t>(count));
  std::atomic<int> rows_done = 0;
  std::mutex told;  // progress is told from one thread at a time
  ParallelFor(coded.size(), threads, [&](std::size_t s) {
    const int top = static_cast<int>(s) * slice_rows, end = std::min(down, top + slice_rows);
    IndexMapCoder coder(cb, across, kind);
    AheadRates rates;
    for (int by = top; by < end; ++by) {
      ChooseRow(cb, picture, by, top, end, lambda, want, near, index, &coder, &rates,
                kind == MapModel::kSharp);
      if (progress && (rows_done.fetch_add(1) + 1) % 16 == 0) {
        const std::lock_guard<std::mutex> lock(told);
        progress(0.2 + 0.8 * rows_done.load() / down);
      }
    }
    coded[s] = coder.Finish();
  });
  *slices = std::move(coded);
  return index;
}

}  // namespace

void AheadRates::Add(bool neighbours, std::uint32_t bits) {
  std::int64_t& mean = neighbours ? flag : escape;
  mean += (static_cast<std::int64_t>(bits) - mean) / 16;
}

LookAhead::LookAhead(const ModelCodebook& cb, const GreyPicture& picture,
                     std::span<const std::uint16_t> map, int bx, int by, int top, int end,
                     double lambda, const AheadRates& rates)
    : cb_(cb), flag_(lambda * (static_cast<double>(rates.flag) / 65536)) {
  const int across = BlocksAcross(picture.width);
  const double escape = lambda * (static_cast<double>(rates.escape) / 65536);
  auto at = [&](int x, int y) {
    return map[static_cast<std::size_t>(y) * static_cast<std::size_t>(across) +
               static_cast<std::size_t>(x)];
  };
  auto add = [&](int x, int y) -> After& {
    After& n = after_[static_cast<std::size_t>(count_++)];
    const std::array<unsigned, 4> levels = BlockLevels(picture, x, y);
    const unsigned inside = BlockInside(picture.width, picture.height, x, y);
    for (std::size_t i = 0; i < 4; ++i) {
      n.levels[i] = static_cast<int>(levels[i]);
      n.inside[i] = static_cast<int>(inside >> i & 1);
    }
    n.without = D(n, cb_.levels[at(x, y)]) + escape;
    return n;
  };
  if (by + 1 < end) {
    After& below = add(bx, by + 1);
    if (bx > 0)
      below.without = std::min(below.without, D(below, cb_.levels[at(bx - 1, by)]) + flag_);
  }
  if (bx + 1 < across) {
    After& right = add(bx + 1, by);
    for (int x = bx; by > top && x <= std::min(bx + 2, across - 1); ++x)
      right.without = std::min(right.without, D(right, cb_.levels[at(x, by - 1)]) + flag_);
  }
  for (int i = 0; i < count_; ++i)
    least_ += std::min(flag_, after_[static_cast<std::size_t>(i)].without);
}

TopStep::TopStep(const ModelCodebook& cb, const GreyPicture& picture, const std::uint16_t* up,
                 int bx, int by, double lambda) {
  if (up == nullptr) return;
  const std::array<unsigned, 4> own = BlockLevels(picture, bx, by),
                                above = BlockLevels(picture, bx, by - 1);
  const unsigned inside = BlockInside(picture.width, picture.height, bx, by);
  unsigned low = 63, high = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if ((inside >> i & 1) == 0) continue;
    low = std::min({low, own[i], above[i]});
    high = std::max({high, own[i], above[i]});
  }
  if (high - low > kFlatSpan) return;
  weight_ = lambda / kStepPerBit;
  const std::array<std::uint8_t, 4>& w = cb.levels[up[bx]];
  for (std::size_t i = 0; i < 2; ++i) {
    counted_[i] = static_cast<int>(inside >> i & 1);
    level_[i] = static_cast<int>(own[i]);
    above_[i] = w[2 + i] - static_cast<int>(above[2 + i]);
  }
}

std::uint32_t RateLimit(double d, double lambda, double best) {
  const double x = (best - d) / lambda * 65536;  // near the limit
  std::uint32_t r = x <= 0 ? 0 : x >= kNoRateLimit ? kNoRateLimit : static_cast<std::uint32_t>(x);
  while (r > 0 && Weighed(d, lambda, r - 1) >= best) --r;
  while (r < kNoRateLimit && Weighed(d, lambda, r) < best) ++r;
  return r;
}

std::vector<std::uint16_t> EncodeRateDistortion(const GreyPicture& picture,
                                                std::span<const Neuron> W, double lambda,
                                                int threads, Matching match) {
  if (lambda == 0) return Encode(picture, W, threads, nullptr, match);
  std::vector<std::vector<std::uint8_t>> slices;
  const int across = BlocksAcross(picture.width), down = BlocksAcross(picture.height);
  return Choose(picture, W, lambda, threads, match, DefaultSliceRows(across, down),
                SliceModel(StreamOptions{}.tools), &slices, nullptr);
}

Status CompressRateDistortion(const GreyPicture& picture, std::span<const Neuron> W, double lambda,
                              int threads, std::vector<std::uint8_t>* out,
                              const std::function<void(double part)>& progress, Matching match,
                              const StreamOptions& stream) {
  StreamParts parts;
  if (Status s =
          CompressRateDistortionParts(picture, W, lambda, threads, &parts, progress, match, stream);
      !s.ok())
    return s;
  *out = parts.Joined();
  return {};
}

Status CompressRateDistortionParts(const GreyPicture& picture, std::span<const Neuron> W,
                                   double lambda, int threads, StreamParts* out,
                                   const std::function<void(double part)>& progress, Matching match,
                                   const StreamOptions& stream) {
  if (W.empty() || W.size() > kMaxCodebookNeurons || picture.width < 1 || picture.height < 1) {
    std::vector<std::uint8_t> none;
    return CompressIndices(W, {}, picture.width, picture.height, &none);  // its status
  }
  StreamOptions options = stream;
  options.threads = threads;
  // The block-edge filter's strength for the map chosen, in the tools,
  // then the restoration filter fitted on what that leaves.
  auto filter = [&](std::span<const std::uint16_t> index) {
    if (options.deblock)
      options.tools = options.tools.WithDeblock(ChooseDeblock(picture, W, index, threads));
    if (options.restore) {
      options.filter.reset();
      if (picture.grey8.empty()) return;
      const std::vector<std::uint8_t> decoded =
          DeblockedGrey8(W, index, picture.width, picture.height, options.tools.deblock(), threads);
      options.filter =
          ChooseRestore(picture.grey8, decoded, picture.width, picture.height, lambda, threads);
    }
  };
  const int across = BlocksAcross(picture.width), down = BlocksAcross(picture.height);
  const int rows = SliceRowsFor(options, across, down);
  std::vector<std::vector<std::uint8_t>> slices;
  if (lambda == 0) {
    // Every index is written by the matching: the map is not zeroed first.
    const std::size_t blocks = static_cast<std::size_t>(across) * static_cast<std::size_t>(down);
    const auto map = std::make_unique_for_overwrite<std::uint16_t[]>(blocks);
    const std::span<std::uint16_t> index(map.get(), blocks);
    EncodeInto(picture, W, index, threads, match);
    if (progress) progress(0.5);
    // The slices' bytes depend on the map alone, not on the filters chosen
    // for it: they are coded while the filters are chosen, each part on
    // up to `threads` threads (one after the other on one).
    const ModelCodebook model = MakeModelCodebook(W);
    SliceCoder coder(model, across, down, options);
    ParallelFor(2, threads, [&](std::size_t part) {
      if (part == 0) {
        coder.AddRows(index);
      } else {
        filter(index);
      }
    });
    slices = coder.Finish();
  } else {
    filter(Choose(picture, W, lambda, threads, match, rows, SliceModel(options.tools), &slices,
                  progress));
  }
  if (Status wrong = CheckStreamOptions(options); !wrong.ok()) return wrong;
  return WrapSliceParts(W, std::move(slices), picture.width, picture.height, rows, options.tools,
                        out, options.filter, threads);
}

#include "codec/index_model.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <type_traits>

#include "block/block.h"
#include "codec/range_coder.h"
#include "vq/vq.h"

namespace {

constexpr int kActivities = 7;  // buckets of the neighbours' edge contrast
constexpr int kOutcomes = 3;    // how a block was coded: 0 its left, 1 another, 2 escaped
constexpr int kGroupSizes = 6;  // buckets of a brightness group's size
constexpr int kClasses = 18;    // exp-Golomb classes: values below 2^17
constexpr int kNoOutcome = 2;   // a missing neighbour counts as escaped

struct Contexts {
  // [candidate][neighbours equal to it - 1][left outcome][up outcome]
  BitModel flag[4][4][kOutcomes][kOutcomes];
  BitModel bright_zero[kActivities][kOutcomes];
  BitModel bright_sign[kActivities];
  BitModel bright_class[kActivities][kClasses];
  BitModel bright_bits[kClasses][kClasses];
  BitModel rank_zero[kGroupSizes][kActivities];
  BitModel rank_class[kGroupSizes][kClasses];
  BitModel rank_bits[kClasses][kClasses];
};

int Log2(unsigned v) { return std::bit_width(v | 1u) - 1; }  // floor(log2 v); 0 for 0

// m in 0 .. max coded as its exp-Golomb class k = floor(log2(m + 1)), in
// unary (no end mark at the largest class `max` allows), then the k bits
// of m + 1 under its top one. Encoding: *m is given; decoding: *m is made,
// and false means it came out past `max`.
template <class Coder>
bool CodeBounded(Coder& coder, BitModel* classes, BitModel (*bits)[kClasses], unsigned max,
                 unsigned* m) {
  const int top = Log2(max + 1);
  const unsigned value = *m + 1;
  const int k_given = Log2(value);
  int k = 0;
  while (k < top && coder.Bit(classes[k], k_given > k ? 1 : 0) != 0) ++k;
  unsigned v = 1;
  for (int i = k - 1; i >= 0; --i)
    v = v << 1 | static_cast<unsigned>(coder.Bit(bits[k][i], (value >> i) & 1));
  *m = v - 1;
  return *m <= max;
}

int ActivityBucket(int contrast) {
  static constexpr int kEdges[kActivities - 1] = {0, 2, 5, 10, 20, 35};
  int b = 0;
  while (b < kActivities - 1 && contrast > kEdges[b]) ++b;
  return b;
}

int GroupSizeBucket(int size) {
  static constexpr int kEdges[kGroupSizes - 1] = {2, 4, 8, 16, 64};
  int b = 0;
  while (b < kGroupSizes - 1 && size > kEdges[b]) ++b;
  return b;
}

// The place in `brightness` (ascending) nearest to b, the lower on a tie.
int NearestBrightness(const std::vector<int>& brightness, int b) {
  const auto it = std::lower_bound(brightness.begin(), brightness.end(), b);
  if (it == brightness.end()) return static_cast<int>(brightness.size()) - 1;
  const int at = static_cast<int>(it - brightness.begin());
  if (at > 0 && b - brightness[static_cast<std::size_t>(at - 1)] <= *it - b) return at - 1;
  return at;
}

// What the coding of block (bx, by) depends on besides the models: its
// neighbours, the distinct ones among them (the candidates), how the left
// and up blocks were coded, and, made when an escape first needs it, the
// block as its neighbours' edge pixels predict it.
struct Place {
  int neighbour[4] = {-1, -1, -1, -1};  // left, up, up-left, up-right
  int candidate[4] = {}, equal[4] = {}, candidates = 0;
  int left_outcome = kNoOutcome, up_outcome = kNoOutcome;
  bool predicted = false;
  int p[4] = {32, 32, 32, 32};
  int activity = 0;
  int predicted_group = 0;
};

// The one pass both ways: `Coder` is RangeEncoder (indices given, bits
// coded) or RangeDecoder (bits read, indices made), a row at a time, or
// for an encoder a block at a time, with what each index would cost
// (CostCounter over the same code) asked first. Every choice the pass
// makes depends only on blocks before the current one, which both sides
// hold; see the README.
template <class Coder, bool kEncoding>
class MapPass {
 public:
  MapPass(const ModelCodebook& cb, Coder& coder, int across)
      : cb_(cb),
        coder_(coder),
        across_(across),
        contexts_(std::make_unique<Contexts>()),
        outcome_(static_cast<std::size_t>(across), kNoOutcome) {}

  // Row `row` (given when encoding, made when decoding) under `up`, the
  // row before it (null for the first).
  bool Row(const std::uint16_t* up, std::uint16_t* row, std::string* error) {
    if constexpr (!kEncoding) {
      if (coder_.Overran()) {
        *error = "damaged: the coded indices end before the map does";
        return false;
      }
    }
    for (int bx = 0; bx < across_; ++bx) {
      Place place = Locate(bx, up, row);
      int value = kEncoding ? row[bx] : 0, how = 0;
      if (!Code<Coder, kEncoding>(coder_, place, &value, &how, error)) return false;
      if (!kEncoding) row[bx] = static_cast<std::uint16_t>(value);
      outcome_[static_cast<std::size_t>(bx)] = static_cast<std::uint8_t>(how);
    }
    return true;
  }

  // Block bx of the row being coded (row[0 .. bx - 1] given, `up` the row
  // before or null), for an encoder: what coding `value` would cost, in
  // 1/65536 bits, the models left as they are.
  std::uint32_t Cost(int bx, const std::uint16_t* up, const std::uint16_t* row, int value) {
    CostCounter counter;
    int how = 0;
    std::string unused;
    Code<CostCounter, true>(counter, CostPlace(bx, up, row), &value, &how, &unused);
    return counter.cost();
  }

  // The least any index that no neighbour holds would cost there: the
  // flags that refuse the neighbours.
  std::uint32_t EscapeFloor(int bx, const std::uint16_t* up, const std::uint16_t* row) {
    const Place& place = CostPlace(bx, up, row);
    if (!cost_floor_known_) {
      cost_floor_ = 0;
      for (int c = 0; c < place.candidates; ++c) cost_floor_ += BitCost(Flag(place, c), 0);
      cost_floor_known_ = true;
    }
    return cost_floor_;
  }

  // Cost(bx, up, row, value) for a value no neighbour holds, unless a
  // lower bound of it already reaches `limit`: the flags refusing the
  // neighbours and the brightness group as Cost counts them, and of the
  // rank only its first bit, the cheaper way. That bound then.
  std::uint32_t EscapeCost(int bx, const std::uint16_t* up, const std::uint16_t* row, int value,
                           std::uint32_t limit) {
    const std::uint32_t floor = EscapeFloor(bx, up, row);
    Place& place = cost_place_;
    if (!place.predicted) Predict(place);
    const int group = cb_.brightness_rank[static_cast<std::size_t>(value)];
    const GroupBound& part = BoundOf(place, group);
    if (floor + part.bound >= limit) return floor + part.bound;
    // The rank as Code counts it.
    const std::vector<std::uint32_t>& keys = KeptKeys(place, group);
    unsigned rank = RankOf(keys, KeyOf(value, place.p));
    CostCounter counter;
    CodeRank(counter, place, static_cast<int>(keys.size()), &rank);
    return floor + part.brightness + counter.cost();
  }

  // What every escape of brightness group `group` at `place` (predicted)
  // pays: the brightness as Cost counts it, and with the rank's cheaper
  // first bit.
  struct GroupBound {
    int group = -1;
    std::uint32_t brightness = 0, bound = 0;
  };
  GroupBound MakeGroupBound(const Place& place, int group) {
    const ModelCodebook& cb = cb_;
    GroupBound part;
    part.group = group;
    CostCounter counter;
    CodeGroup(counter, place, &group);
    part.brightness = counter.cost();
    // The group's size with the neighbours left out, as GroupKeys makes it.
    int size = cb.group_start[static_cast<std::size_t>(group) + 1] -
               cb.group_start[static_cast<std::size_t>(group)];
    for (int c = 0; c < place.candidates; ++c) {
      if (cb.brightness_rank[static_cast<std::size_t>(place.candidate[c])] == group) --size;
    }
    part.bound = part.brightness;
    if (size > 1) {
      const BitModel& zero = contexts_->rank_zero[GroupSizeBucket(size)][place.activity];
      part.bound += std::min(BitCost(zero, 0), BitCost(zero, 1));
    }
    return part;
  }

  // MakeGroupBound, kept for the block being costed.
  const GroupBound& BoundOf(const Place& place, int group) {
    for (int i = 0; i < bound_count_; ++i) {
      if (bounds_[static_cast<std::size_t>(i)].group == group)
        return bounds_[static_cast<std::size_t>(i)];
    }
    GroupBound& slot = bounds_[static_cast<std::size_t>(
        bound_count_ < kKeptBounds ? bound_count_++ : kKeptBounds - 1)];
    slot = MakeGroupBound(place, group);
    return slot;
  }

  // Codes `value` as block bx of the row being coded, as Row would.
  void Add(int bx, const std::uint16_t* up, const std::uint16_t* row, int value) {
    CostPlace(bx, up, row);
    cost_place_bx_ = -1;
    int how = 0;
    std::string unused;
    Code<Coder, true>(coder_, cost_place_, &value, &how, &unused);
    outcome_[static_cast<std::size_t>(bx)] = static_cast<std::uint8_t>(how);
  }

 private:
  // The block Cost is asked of, located once.
  Place& CostPlace(int bx, const std::uint16_t* up, const std::uint16_t* row) {
    if (cost_place_bx_ != bx) {
      cost_place_ = Locate(bx, up, row);
      cost_place_bx_ = bx;
      kept_count_ = 0;
      bound_count_ = 0;
      cost_floor_known_ = false;
    }
    return cost_place_;
  }

  Place Locate(int bx, const std::uint16_t* up, const std::uint16_t* row) const {
    Place place;
    if (bx > 0) place.neighbour[0] = row[bx - 1];
    if (up != nullptr) {
      place.neighbour[1] = up[bx];
      if (bx > 0) place.neighbour[2] = up[bx - 1];
      if (bx + 1 < across_) place.neighbour[3] = up[bx + 1];
    }
    for (int v : place.neighbour) {
      if (v < 0) continue;
      int c = 0;
      while (c < place.candidates && place.candidate[c] != v) ++c;
      if (c == place.candidates)
        place.candidate[place.candidates] = v, place.equal[place.candidates++] = 0;
      ++place.equal[c];
    }
    place.left_outcome = bx > 0 ? outcome_[static_cast<std::size_t>(bx - 1)] : kNoOutcome;
    place.up_outcome = outcome_[static_cast<std::size_t>(bx)];
    return place;
  }

  // A neuron's sort key in its group: its squared distance from the
  // prediction p, then its index (no two are equal).
  std::uint32_t KeyOf(int member, const int* p) const {
    const std::uint8_t* w = cb_.levels[static_cast<std::size_t>(member)].data();
    std::uint32_t distance = 0;
    for (int i = 0; i < 4; ++i) {
      const int e = w[i] - p[i];
      distance += static_cast<std::uint32_t>(e * e);
    }
    return ErrorKey(distance, static_cast<std::uint32_t>(member));
  }

  // The keys of brightness group `group`'s members, the candidates left
  // out, in the codebook's order.
  void GroupKeys(const Place& place, int group, std::vector<std::uint32_t>* keys) const {
    const ModelCodebook& cb = cb_;
    keys->clear();
    for (int k = cb.group_start[static_cast<std::size_t>(group)];
         k < cb.group_start[static_cast<std::size_t>(group) + 1]; ++k) {
      const int member = cb.members[static_cast<std::size_t>(k)];
      bool neighbour_of = false;
      for (int c = 0; c < place.candidates; ++c)
        neighbour_of = neighbour_of || place.candidate[c] == member;
      if (!neighbour_of) keys->push_back(KeyOf(member, place.p));
    }
  }

  // How many of `keys` come before `key`.
  static unsigned RankOf(const std::vector<std::uint32_t>& keys, std::uint32_t key) {
    unsigned rank = 0;
    for (std::uint32_t k : keys) rank += k < key ? 1 : 0;
    return rank;
  }

  // GroupKeys, kept for the block being costed.
  const std::vector<std::uint32_t>& KeptKeys(const Place& place, int group) {
    for (int i = 0; i < kept_count_; ++i) {
      if (kept_[static_cast<std::size_t>(i)].group == group)
        return kept_[static_cast<std::size_t>(i)].keys;
    }
    KeptGroup& slot = kept_[static_cast<std::size_t>(kept_count_ < kKeptGroups ? kept_count_++
                                                                               : kKeptGroups - 1)];
    slot.group = group;
    GroupKeys(place, group, &slot.keys);
    return slot.keys;
  }

  // The model of the flag "the block is candidate c".
  BitModel& Flag(const Place& place, int c) {
    return contexts_->flag[c][place.equal[c] - 1][place.left_outcome][place.up_outcome];
  }

  // The block as its neighbours' edge pixels predict it, the contrast of
  // those pixels, and the brightness group nearest the prediction.
  void Predict(Place& place) const {
    const ModelCodebook& cb = cb_;
    const int* neighbour = place.neighbour;
    const std::uint8_t* l =
        neighbour[0] >= 0 ? cb.levels[static_cast<std::size_t>(neighbour[0])].data() : nullptr;
    const std::uint8_t* u =
        neighbour[1] >= 0 ? cb.levels[static_cast<std::size_t>(neighbour[1])].data() : nullptr;
    int* p = place.p;
    int lowest = 63, highest = 0;
    auto edge = [&](int v) { lowest = std::min(lowest, v), highest = std::max(highest, v); };
    if (l != nullptr && u != nullptr) {
      p[0] = (l[1] + u[2] + 1) / 2, p[1] = u[3], p[2] = l[3];
      // The bottom-right pixel along the gradient the corner shows.
      p[3] = std::clamp(l[3] + u[3] - p[0], 0, 63);
    } else if (l != nullptr) {
      p[0] = p[1] = l[1], p[2] = p[3] = l[3];
    } else if (u != nullptr) {
      p[0] = p[2] = u[2], p[1] = p[3] = u[3];
    }
    if (l != nullptr) edge(l[1]), edge(l[3]);
    if (u != nullptr) edge(u[2]), edge(u[3]);
    if (neighbour[2] >= 0) edge(cb.levels[static_cast<std::size_t>(neighbour[2])][3]);
    if (neighbour[3] >= 0) edge(cb.levels[static_cast<std::size_t>(neighbour[3])][2]);
    place.activity = ActivityBucket(highest >= lowest ? highest - lowest : 0);

    int sum = p[0] + p[1] + p[2] + p[3];
    if (l != nullptr && u != nullptr && neighbour[2] >= 0) {
      // The plane through the left, up and up-left blocks' brightness.
      auto bright = [&](int k) { return BlockBrightness(cb.levels[static_cast<std::size_t>(k)]); };
      const int plane =
          std::clamp(bright(neighbour[0]) + bright(neighbour[1]) - bright(neighbour[2]), 0, 252);
      sum = (sum + plane + 1) / 2;
    }
    place.predicted_group = NearestBrightness(cb.brightness, sum);
    place.predicted = true;
  }

  // An escape's brightness group at `place` (predicted), as its distance
  // from the predicted one: *group given when encoding, made when
  // decoding. False when it comes out past the codebook's groups.
  template <class C>
  bool CodeGroup(C& coder, const Place& place, int* group) {
    Contexts& cx = *contexts_;
    const int groups = static_cast<int>(cb_.brightness.size());
    const int activity = place.activity, predicted = place.predicted_group;
    if (groups == 1) return true;
    const int d = *group - predicted;
    if (coder.Bit(cx.bright_zero[activity][place.left_outcome], d != 0 ? 1 : 0) == 0) {
      *group = predicted;
      return true;
    }
    const unsigned above = static_cast<unsigned>(groups - 1 - predicted),
                   below = static_cast<unsigned>(predicted);
    int negative = 0;
    if (above > 0 && below > 0) {
      negative = coder.Bit(cx.bright_sign[activity], d < 0 ? 1 : 0);
    } else if (above == 0) {
      negative = 1;
    }
    const unsigned max = (negative != 0 ? below : above);
    if (max == 0) return false;
    unsigned m = static_cast<unsigned>(d < 0 ? -d : d) - 1;
    if (!CodeBounded(coder, cx.bright_class[activity], cx.bright_bits, max - 1, &m)) return false;
    const int magnitude = static_cast<int>(m) + 1;
    *group = predicted + (negative != 0 ? -magnitude : magnitude);
    return true;
  }

  // An escape's place in its group of `size` (at least 1) at `place`
  // (predicted): *rank given when encoding, made when decoding. False when
  // it comes out past the group.
  template <class C>
  bool CodeRank(C& coder, const Place& place, int size, unsigned* rank) {
    Contexts& cx = *contexts_;
    if (size == 1) return true;
    const int size_bucket = GroupSizeBucket(size);
    if (coder.Bit(cx.rank_zero[size_bucket][place.activity], *rank != 0 ? 1 : 0) == 0) {
      *rank = 0;
      return true;
    }
    unsigned m = *rank - 1;
    if (size > 2 && !CodeBounded(coder, cx.rank_class[size_bucket], cx.rank_bits,
                                 static_cast<unsigned>(size - 2), &m)) {
      return false;
    }
    if (size == 2) m = 0;
    *rank = m + 1;
    return true;
  }

  // The block at `place` with `coder`: *value given (kGiven) or made, and
  // *how it was coded (0 its left, 1 another neighbour, 2 escaped). No
  // model is met twice in one block, so a CostCounter's sum is what the
  // encoder's bits cost.
  template <class C, bool kGiven>
  bool Code(C& coder, Place& place, int* value_io, int* how, std::string* error) {
    const ModelCodebook& cb = cb_;
    std::vector<std::uint32_t>& keys = keys_;
    const int n = static_cast<int>(cb.levels.size());
    auto damaged = [&](const char* why) {
      *error = std::string("damaged: ") + why;
      return false;
    };
    const int* candidate = place.candidate;
    const int candidates = place.candidates;
    const int actual = kGiven ? *value_io : 0;
    int value = -1;
    *how = 2;
    for (int c = 0; c < candidates && value < 0; ++c) {
      if (coder.Bit(Flag(place, c), actual == candidate[c] ? 1 : 0) != 0) {
        value = candidate[c];
        *how = c == 0 ? 0 : 1;
      }
    }
    if (value < 0) {
      if (candidates >= n) return damaged("an index the codebook does not have");
      if (!place.predicted) Predict(place);
      const int* p = place.p;

      // Its brightness group, as the distance from the predicted one.
      int group =
          kGiven ? cb.brightness_rank[static_cast<std::size_t>(actual)] : place.predicted_group;
      if (!CodeGroup(coder, place, &group))
        return damaged("a brightness the codebook does not have");

      // Its place in the group, the neighbours left out, nearest to the
      // prediction first (the lower index on a tie).
      unsigned rank = 0;
      int size = 0;
      if constexpr (std::is_same_v<C, CostCounter>) {
        // Costing one block's candidates: each group's keys made once.
        const std::vector<std::uint32_t>& group_keys = KeptKeys(place, group);
        size = static_cast<int>(group_keys.size());
        rank = RankOf(group_keys, KeyOf(actual, p));
      } else {
        GroupKeys(place, group, &keys);
        size = static_cast<int>(keys.size());
        if (kGiven) rank = RankOf(keys, KeyOf(actual, p));
      }
      if (size == 0) return damaged("a brightness with no index left");
      if (!CodeRank(coder, place, size, &rank)) return damaged("an index past its group");
      if (kGiven) {
        value = actual;
      } else {
        std::nth_element(keys.begin(), keys.begin() + rank, keys.end());
        value = static_cast<int>(keys[rank] & 0xFFFFu);
      }
    }
    *value_io = value;
    return true;
  }

  const ModelCodebook& cb_;
  Coder& coder_;
  int across_;
  std::unique_ptr<Contexts> contexts_;
  std::vector<std::uint8_t> outcome_;  // per column: how its last block was coded
  std::vector<std::uint32_t> keys_;    // a group's sort keys
  Place cost_place_;                   // the block Cost was last asked of
  int cost_place_bx_ = -1;
  std::uint32_t cost_floor_ = 0;  // its EscapeFloor, once known
  bool cost_floor_known_ = false;
  // Its groups' keys, as Cost met them.
  static constexpr int kKeptGroups = 8;
  struct KeptGroup {
    int group = -1;
    std::vector<std::uint32_t> keys;
  };
  std::array<KeptGroup, kKeptGroups> kept_;
  int kept_count_ = 0;
  // And their MakeGroupBound, as EscapeCost met them.
  static constexpr int kKeptBounds = 16;
  std::array<GroupBound, kKeptBounds> bounds_;
  int bound_count_ = 0;
};

}  // namespace

ModelCodebook MakeModelCodebook(std::span<const Neuron> neurons) {
  ModelCodebook cb;
  cb.levels = NeuronLevels(neurons);
  std::vector<int> sums;
  sums.reserve(cb.levels.size());
  for (const auto& l : cb.levels) sums.push_back(BlockBrightness(l));
  cb.brightness = sums;
  std::sort(cb.brightness.begin(), cb.brightness.end());
  cb.brightness.erase(std::unique(cb.brightness.begin(), cb.brightness.end()), cb.brightness.end());
  cb.group_start.assign(cb.brightness.size() + 1, 0);
  cb.brightness_rank.reserve(sums.size());
  for (int s : sums) {
    const int g = static_cast<int>(std::lower_bound(cb.brightness.begin(), cb.brightness.end(), s) -
                                   cb.brightness.begin());
    cb.brightness_rank.push_back(g);
    ++cb.group_start[static_cast<std::size_t>(g) + 1];
  }
  for (std::size_t g = 1; g < cb.group_start.size(); ++g)
    cb.group_start[g] += cb.group_start[g - 1];
  cb.members.resize(sums.size());
  std::vector<int> next(cb.group_start.begin(), cb.group_start.end() - 1);
  for (std::size_t k = 0; k < sums.size(); ++k) {
    const auto g = static_cast<std::size_t>(cb.brightness_rank[k]);
    cb.members[static_cast<std::size_t>(next[g]++)] = static_cast<std::uint16_t>(k);
  }
  return cb;
}

struct IndexMapCoder::Pass : MapPass<RangeEncoder, true> {
  using MapPass::MapPass;
};

IndexMapCoder::IndexMapCoder(const ModelCodebook& codebook, int across)
    : encoder_(std::make_unique<RangeEncoder>()),
      pass_(std::make_unique<Pass>(codebook, *encoder_, across)),
      up_(static_cast<std::size_t>(across)),
      row_(static_cast<std::size_t>(across)) {}

IndexMapCoder::~IndexMapCoder() = default;

void IndexMapCoder::AddRows(std::span<const std::uint16_t> rows) {
  const std::size_t across = up_.size();
  std::string unused;
  for (std::size_t at = 0; at + across <= rows.size(); at += across) {
    // The encoder only reads the row it is given.
    auto* row = const_cast<std::uint16_t*>(rows.data() + at);
    pass_->Row(rows_ > 0 ? up_.data() : nullptr, row, &unused);
    std::copy(row, row + across, up_.begin());
    ++rows_;
  }
}

std::uint32_t IndexMapCoder::NextCost(std::uint16_t value) {
  return pass_->Cost(bx_, rows_ > 0 ? up_.data() : nullptr, row_.data(), value);
}

void IndexMapCoder::AddBlock(std::uint16_t value) {
  pass_->Add(bx_, rows_ > 0 ? up_.data() : nullptr, row_.data(), value);
  row_[static_cast<std::size_t>(bx_)] = value;
  if (++bx_ == static_cast<int>(row_.size())) {
    std::swap(up_, row_);
    bx_ = 0;
    ++rows_;
  }
}

std::uint32_t IndexMapCoder::NextEscapeCost(std::uint16_t value, std::uint32_t limit) {
  return pass_->EscapeCost(bx_, rows_ > 0 ? up_.data() : nullptr, row_.data(), value, limit);
}

std::uint32_t IndexMapCoder::NextEscapeFloor() {
  return pass_->EscapeFloor(bx_, rows_ > 0 ? up_.data() : nullptr, row_.data());
}

std::vector<std::uint8_t> IndexMapCoder::Finish() { return encoder_->Finish(); }

std::vector<std::uint8_t> CodeIndexMap(const ModelCodebook& codebook,
                                       std::span<const std::uint16_t> index, int across,
                                       int /*down*/) {
  IndexMapCoder coder(codebook, across);
  coder.AddRows(index);
  return coder.Finish();
}

Status DecodeIndexMap(const ModelCodebook& codebook, std::span<const std::uint8_t> bytes,
                      int across, int down, std::vector<std::uint16_t>* index) {
  RangeDecoder decoder(bytes);
  MapPass<RangeDecoder, false> pass(codebook, decoder, across);
  const auto width = static_cast<std::size_t>(across);
  std::vector<std::uint16_t> out(width * static_cast<std::size_t>(down));
  for (std::size_t by = 0; by < static_cast<std::size_t>(down); ++by) {
    std::uint16_t* row = out.data() + by * width;
    if (std::string why; !pass.Row(by > 0 ? row - width : nullptr, row, &why)) {
      return Status::Damaged(std::move(why));
    }
  }
  if (!decoder.ReadExactly()) {
    return Status::Damaged("damaged: the coded indices do not end where the stream does");
  }
  *index = std::move(out);
  return {};
}

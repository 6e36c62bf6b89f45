#include "codec/index_model.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>

#include "block/block.h"
#include "codec/range_coder.h"
#include "platform/limits.h"
#include "platform/parallel.h"
#include "vq/vq.h"

namespace {

constexpr int kActivities = 7;  // buckets of the neighbours' edge contrast
constexpr int kCodings = 3;     // how a block was coded (Coding)
constexpr int kGroupSizes = 6;  // buckets of a brightness group's size
constexpr int kClasses = 18;    // exp-Golomb classes: values below 2^17

struct Contexts {
  // [candidate][neighbours equal to it - 1][left's Coding][up's Coding]
  BitModel flag[4][4][kCodings][kCodings];
  BitModel bright_zero[kActivities][kCodings];
  BitModel bright_sign[kActivities];
  BitModel bright_class[kActivities][kClasses];
  BitModel bright_bits[kClasses][kClasses];
  BitModel rank_zero[kGroupSizes][kActivities];
  BitModel rank_class[kGroupSizes][kClasses];
  BitModel rank_bits[kClasses][kClasses];
};

constexpr int kNearness = 5;  // buckets of a candidate's distance from the prediction

// The sharp model's, in place of the flags' above, and for the escapes' near lists.
struct SharpContexts {
  // [candidate][neighbours equal to it - 1][left's Coding][up's Coding]
  // [its distance from the prediction]
  BitModel flag[4][4][kCodings][kCodings][kNearness];
  BitModel in_list[kActivities];
  BitModel near_class[kActivities][kClasses];
  BitModel near_bits[kClasses][kClasses];
};

// The edges 4, 16, 64 and 256 a distance passes, looked up for distances
// up to 257 (all four passed from there on).
constexpr std::array<std::uint8_t, 258> kNearnessBuckets = [] {
  std::array<std::uint8_t, 258> b{};
  for (std::size_t d = 0; d < b.size(); ++d)
    b[d] = static_cast<std::uint8_t>((d > 4) + (d > 16) + (d > 64) + (d > 256));
  return b;
}();

int NearnessBucket(std::uint32_t distance) {
  return kNearnessBuckets[std::min<std::uint32_t>(distance, kNearnessBuckets.size() - 1)];
}

// The sharp model's near lists. A block's four levels, seen as their sum S, the
// left column less the right C, the top row less the bottom V and the
// diagonals' difference X, give the squared distance of two blocks as
// (dS^2 + dC^2 + dV^2 + dX^2) / 4. A prediction falls in one cell of S /
// 8, (C + 128) / 16 and (V + 128) / 16; the cell's list is the
// kNearList neurons nearest its middle (X = 0) by that distance, then
// by index.
constexpr int kNearList = 32;
constexpr int kCells = 32 * 16 * 16;

int CellOf(const int* p) {
  const int s = p[0] + p[1] + p[2] + p[3], c = p[0] - p[1] + p[2] - p[3],
            v = p[0] + p[1] - p[2] - p[3];
  return (s / 8) * 256 + ((c + 128) / 16) * 16 + (v + 128) / 16;
}

// One cell's list: its members (min(kNearList, N) of them, then
// kNoMember), their levels, one array a pixel, so that their keys are
// made in one sweep, and each member's place among them by index.
constexpr int kNoMember = 0xFFFF;  // no index: a codebook holds at most 65,535 neurons
struct NearList {
  std::uint16_t member[kNearList];
  std::int16_t level[4][kNearList];
  std::int16_t index_rank[kNearList];
};

// Eight 16-bit lanes, in which the decoder ranks a near list's members:
// GCC's and Clang's vector type (SSE2 or NEON code where the machine has
// them, plain code elsewhere).
using Lanes16 = std::int16_t __attribute__((vector_size(16)));
constexpr std::size_t kLaneGroups = kNearList / 8;
using ListLanes = std::array<Lanes16, kLaneGroups>;  // a lane a list member

// The sum of v's lanes, each 0 .. 4095: the vector as two 64-bit words
// of four lanes each, added with no carry out of a lane.
int LaneSum(Lanes16 v) {
  std::uint64_t half[2];
  std::memcpy(half, &v, sizeof half);
  std::uint64_t sum = half[0] + half[1];
  sum += sum >> 32;
  sum += sum >> 16;
  return static_cast<int>(sum & 0xFFFFu);
}

// The one lane of v that is not 0 (0 when none is).
int OnlyLane(Lanes16 v) {
  std::uint64_t half[2];
  std::memcpy(half, &v, sizeof half);
  std::uint64_t one = half[0] | half[1];
  one |= one >> 32;
  one |= one >> 16;
  return static_cast<int>(one & 0xFFFFu);
}

}  // namespace

// Every cell's list of one codebook, each made the first time a block's
// prediction falls in it, by whichever coder meets it first, on any
// thread: a list depends only on the codebook and the cell, so every coder
// of the codebook (each slice's) shares them.
class NearListTable {
 public:
  explicit NearListTable(std::span<const std::array<std::uint8_t, 4>> levels)
      : levels_(levels.begin(), levels.end()),
        size_(std::min<int>(kNearList, static_cast<int>(levels.size()))),
        state_(std::make_unique<std::atomic<std::uint8_t>[]>(kCells)),
        lists_(new NearList[kCells]) {  // left unset: a cell's is written when it is made
    for (const auto& w : levels_) {
      transform_.push_back({w[0] + w[1] + w[2] + w[3], w[0] - w[1] + w[2] - w[3],
                            w[0] + w[1] - w[2] - w[3], w[0] - w[1] - w[2] + w[3]});
    }
  }

  int size() const { return size_; }

  // The list of `cell`; `scratch` (and `keys`, the caller's) holds it
  // when another thread is making the shared one at that moment.
  const NearList& Of(int cell, NearList* scratch, std::vector<std::uint64_t>* keys) {
    std::atomic<std::uint8_t>& state = state_[static_cast<std::size_t>(cell)];
    NearList& shared = lists_[static_cast<std::size_t>(cell)];
    if (state.load(std::memory_order_acquire) == kMade) return shared;
    std::uint8_t unmade = kUnmade;
    if (state.compare_exchange_strong(unmade, kMaking, std::memory_order_acq_rel)) {
      Make(cell, &shared, keys);
      state.store(kMade, std::memory_order_release);
      return shared;
    }
    Make(cell, scratch, keys);
    return *scratch;
  }

 private:
  static constexpr std::uint8_t kUnmade = 0, kMaking = 1, kMade = 2;
  // A neuron's distance from a cell's middle and its index as one key:
  // the distance, then the index (below 2^16).
  static constexpr int kIndexBits = 16;
  static_assert(kMaxCodebookNeurons <= kNoMember);

  void Make(int cell, NearList* list, std::vector<std::uint64_t>* keys) const {
    const int s = (cell / 256) * 8 + 4, c = (cell / 16 % 16) * 16 - 120, v = (cell % 16) * 16 - 120;
    keys->resize(transform_.size());
    for (std::size_t k = 0; k < transform_.size(); ++k) {
      const std::array<int, 4>& t = transform_[k];
      const int ds = t[0] - s, dc = t[1] - c, dv = t[2] - v, dx = t[3];
      (*keys)[k] =
          static_cast<std::uint64_t>(ds * ds + dc * dc + dv * dv + dx * dx) << kIndexBits | k;
    }
    const auto end = keys->begin() + size_;
    std::nth_element(keys->begin(), end - 1, keys->end());
    std::sort(keys->begin(), end);
    for (int i = 0; i < kNearList; ++i) {
      const std::size_t member =
          i < size_ ? (*keys)[static_cast<std::size_t>(i)] & ((1u << kIndexBits) - 1) : 0;
      list->member[i] = static_cast<std::uint16_t>(i < size_ ? member : kNoMember);
      for (int j = 0; j < 4; ++j) list->level[j][i] = levels_[member][static_cast<std::size_t>(j)];
    }
    for (int i = 0; i < kNearList; ++i) {
      int below = 0;
      for (const std::uint16_t other : list->member) below += other < list->member[i] ? 1 : 0;
      list->index_rank[i] = static_cast<std::int16_t>(below);
    }
  }

  std::vector<std::array<std::uint8_t, 4>> levels_;  // per neuron
  std::vector<std::array<int, 4>> transform_;        // per neuron: its S, C, V and X
  int size_;
  std::unique_ptr<std::atomic<std::uint8_t>[]> state_;  // per cell: kUnmade, kMaking or kMade
  std::unique_ptr<NearList[]> lists_;                   // per cell
};

namespace {

int Log2(unsigned v) { return std::bit_width(v | 1u) - 1; }  // floor(log2 v); 0 for 0

// m in 0 .. max coded as its exp-Golomb class k = floor(log2(m + 1)), in
// unary (no end mark at the largest class `max` allows), then the k bits
// of m + 1 under its top one. Encoding: *m is given; decoding: *m is made,
// and false means it came out past `max`.
template <class Coder>
[[gnu::always_inline]] inline bool CodeBounded(Coder& coder, BitModel* classes,
                                               BitModel (*bits)[kClasses], unsigned max,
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

// The edges a value passes (they ascend), counted without a branch.
template <std::size_t kCount>
int EdgesPassed(int value, const int (&edges)[kCount]) {
  int b = 0;
  for (int edge : edges) b += static_cast<int>(value > edge);
  return b;
}

int ActivityBucket(int contrast) {
  static constexpr int kEdges[kActivities - 1] = {0, 2, 5, 10, 20, 35};
  return EdgesPassed(contrast, kEdges);
}

int GroupSizeBucket(int size) {
  static constexpr int kEdges[kGroupSizes - 1] = {2, 4, 8, 16, 64};
  return EdgesPassed(size, kEdges);
}

// The place in `brightness` (ascending) nearest to b, the lower on a tie.
int NearestBrightness(const std::vector<int>& brightness, int b) {
  const auto it = std::lower_bound(brightness.begin(), brightness.end(), b);
  if (it == brightness.end()) return static_cast<int>(brightness.size()) - 1;
  const int at = static_cast<int>(it - brightness.begin());
  if (at > 0 && b - brightness[static_cast<std::size_t>(at - 1)] <= *it - b) return at - 1;
  return at;
}

// How a block was coded: the flag of its left neighbour, the flag of
// another neighbour, or escaped (its brightness and rank). A missing
// neighbour counts as escaped. The values are the contexts' indices.
enum class Coding : std::uint8_t { kLeft = 0, kNeighbour = 1, kEscaped = 2 };

constexpr int Index(Coding c) { return static_cast<int>(c); }

// What the coding of block (bx, by) depends on besides the models: its
// neighbours, the distinct ones among them (the candidates), how the left
// and up blocks were coded, and, made when an escape first needs it, the
// block as its neighbours' edge pixels predict it.
struct Place {
  int neighbour[4] = {-1, -1, -1, -1};  // left, up, up-left, up-right
  // The candidates, then kNoMember.
  int candidate[4] = {kNoMember, kNoMember, kNoMember, kNoMember}, equal[4] = {}, candidates = 0;
  Coding left = Coding::kEscaped, up = Coding::kEscaped;
  bool predicted = false;
  int p[4] = {32, 32, 32, 32};
  int activity = 0;
  int predicted_group = 0;
  const NearList* list = nullptr;  // the sharp model's: the prediction's near list
  bool listed = false;             // list and predicted_group made (List)
};

// The keys of the brightness groups one block's escapes met, each group's
// made once: for costing many indices at one block.
class KeptGroupKeys {
 public:
  void Clear() { count_ = 0; }
  // The keys of `group` at that block, made by make(&keys) the first time.
  template <class Make>
  const std::vector<std::uint32_t>& Of(int group, const Make& make) {
    for (int i = 0; i < count_; ++i) {
      if (kept_[static_cast<std::size_t>(i)].group == group)
        return kept_[static_cast<std::size_t>(i)].keys;
    }
    Kept& slot = kept_[static_cast<std::size_t>(count_ < kKept ? count_++ : kKept - 1)];
    slot.group = group;
    make(&slot.keys);
    return slot.keys;
  }

 private:
  static constexpr int kKept = 8;
  struct Kept {
    int group = -1;
    std::vector<std::uint32_t> keys;
  };
  std::array<Kept, kKept> kept_;
  int count_ = 0;
};

// The sharp model's keys of a near list's members at one block, in the
// list's order, kNoKey for a candidate's and past the list's end (so
// that they sort last), and how many are not kNoKey.
// Keys are below 2^30 (an error below 2^14), kNoKey above them all and
// below 2^31, so that they compare as signed integers too.
constexpr std::uint32_t kNoKey = 0x7FFFFFFFu;
struct ListedKeys {
  std::array<std::uint32_t, kNearList> keys;
  int count = 0;
};

// The key with `rank` keys below it among `keys` (distinct but for
// kNoKey's, rank below the count of the others), looked for from `from`
// outward: each place's key is counted against all the others, which costs
// no branch, and the list's order is near enough the keys' that few places
// are tried.
std::uint32_t KeyOfRank(const std::array<std::uint32_t, kNearList>& keys, unsigned rank, int from) {
  auto rank_of = [&](std::uint32_t key) {
    unsigned below = 0;
    for (std::uint32_t k : keys)
      below += static_cast<std::int32_t>(k) < static_cast<std::int32_t>(key) ? 1u : 0u;
    return below;
  };
  for (int d = 0; d < kNearList; ++d) {
    if (const int i = from + d; i < kNearList && rank_of(keys[static_cast<std::size_t>(i)]) == rank)
      return keys[static_cast<std::size_t>(i)];
    if (const int i = from - d - 1; i >= 0 && rank_of(keys[static_cast<std::size_t>(i)]) == rank)
      return keys[static_cast<std::size_t>(i)];
  }
  return kNoKey;  // no key of that rank: not met, the rank being checked against the count
}

// What a CostCounter's code of one block keeps of the escapes it met.
struct KeptKeys {
  KeptGroupKeys groups;
  ListedKeys listed;  // the sharp model's: its near list's, once made
  bool listed_made = false;
  void Clear() { groups.Clear(), listed_made = false; }
};

// The model both sides run: the contexts and what the pass remembers of
// the blocks coded (how each column's last block was coded), and the code
// of one block over any coder: RangeEncoder (indices given, bits coded),
// RangeDecoder (bits read, indices made) or CostCounter (bits counted, no
// model moved). Every choice it makes depends only on blocks before the
// current one, which both sides hold; see the README.
class BlockModel {
 public:
  BlockModel(const ModelCodebook& cb, int across, MapModel kind)
      : cb_(cb),
        across_(across),
        contexts_(std::make_unique<Contexts>()),
        coding_(static_cast<std::size_t>(across), Coding::kEscaped) {
    for (std::size_t sum = 0; sum < nearest_group_.size(); ++sum) {
      nearest_group_[sum] =
          static_cast<std::uint8_t>(NearestBrightness(cb.brightness, static_cast<int>(sum)));
    }
    if (kind == MapModel::kSharp) {
      sharp_ = std::make_unique<SharpContexts>();
      lists_ = cb.near_lists;
      if (lists_ == nullptr) lists_ = std::make_shared<NearListTable>(cb.levels);
    }
  }

  const ModelCodebook& codebook() const { return cb_; }
  bool sharp() const { return sharp_ != nullptr; }

  // The number of the bit model m (one of this BlockModel's) among all
  // of them, 0 .. kBitModels - 1: the same model's in every BlockModel.
  static constexpr std::size_t kPlainModels = sizeof(Contexts) / sizeof(BitModel);
  static constexpr std::size_t kBitModels =
      (sizeof(Contexts) + sizeof(SharpContexts)) / sizeof(BitModel);
  static_assert(std::is_trivially_copyable_v<BitModel>);
  std::size_t NumberOf(const BitModel& m) const {
    const auto at = std::bit_cast<std::uintptr_t>(&m);
    const auto plain = std::bit_cast<std::uintptr_t>(contexts_.get());
    if (at - plain < sizeof(Contexts)) return (at - plain) / sizeof(BitModel);
    return (sizeof(Contexts) + at - std::bit_cast<std::uintptr_t>(sharp_.get())) / sizeof(BitModel);
  }

  // Forgets how the blocks above were coded: a map starts afresh.
  void StartMap() { std::fill(coding_.begin(), coding_.end(), Coding::kEscaped); }

  // The bit models' states, kBitModels of them, each at its NumberOf: the
  // models this BlockModel codes with taken from `models`, or given to it.
  void LoadModels(std::span<const BitModel> models) {
    std::memcpy(static_cast<void*>(contexts_.get()), models.data(), sizeof(Contexts));
    if (sharp_) {
      std::memcpy(static_cast<void*>(sharp_.get()), models.data() + kPlainModels,
                  sizeof(SharpContexts));
    }
  }
  void StoreModels(std::span<BitModel> models) const {
    std::memcpy(static_cast<void*>(models.data()), contexts_.get(), sizeof(Contexts));
    if (sharp_) {
      std::memcpy(static_cast<void*>(models.data() + kPlainModels), sharp_.get(),
                  sizeof(SharpContexts));
    }
  }

  // Records how block bx at `place` is coded as `value` (as Code does
  // with `record`), without coding it: all the next row's code needs of it.
  void Record(const Place& place, int bx, int value) {
    Coding how = Coding::kEscaped;
    for (int c = 0; c < place.candidates && how == Coding::kEscaped; ++c) {
      if (place.candidate[c] == value) how = c == 0 ? Coding::kLeft : Coding::kNeighbour;
    }
    coding_[static_cast<std::size_t>(bx)] = how;
  }

  // Block bx of the row being coded: row[0 .. bx - 1] are held, and `up`
  // is the row before (null for the first).
  Place Locate(int bx, const std::uint16_t* up, const std::uint16_t* row) {
    Place place = Neighbours(bx, up, row);
    // The sharp model's flags weigh each candidate against the prediction.
    if (sharp_) Predict(place);
    return place;
  }

  // Locate's place but for the prediction: all Record needs.
  Place Neighbours(int bx, const std::uint16_t* up, const std::uint16_t* row) const {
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
    place.left = bx > 0 ? coding_[static_cast<std::size_t>(bx - 1)] : Coding::kEscaped;
    place.up = coding_[static_cast<std::size_t>(bx)];
    return place;
  }

  // Block bx at `place` with `coder`: *value given (kGiven) or made, and
  // recorded as how it was coded when `record`. The escapes' keys come
  // from `kept` when given (a CostCounter's, of this block), else are made
  // afresh.
  // False, with `error`, when the bits decode to no index. No model is met
  // twice in one block, so a CostCounter's sum is what the encoder's bits
  // cost.
  template <class C, bool kGiven>
  bool Code(C& coder, Place& place, int bx, bool record, int* value_io, std::string* error,
            KeptKeys* kept = nullptr) {
    const ModelCodebook& cb = cb_;
    const int n = static_cast<int>(cb.levels.size());
    auto damaged = [&](const char* why) {
      *error = std::string("damaged: ") + why;
      return false;
    };
    const int* candidate = place.candidate;
    const int candidates = place.candidates;
    const int actual = kGiven ? *value_io : 0;
    int value = -1;
    Coding how = Coding::kEscaped;
    for (int c = 0; c < candidates && value < 0; ++c) {
      if (coder.Bit(Flag(place, c), actual == candidate[c] ? 1 : 0) != 0) {
        value = candidate[c];
        how = c == 0 ? Coding::kLeft : Coding::kNeighbour;
      }
    }
    if (value < 0) {
      if (candidates >= n) return damaged("an index the codebook does not have");
      if (!place.predicted) Predict(place);
      // The sharp model's near list's members but the candidates (KeptMembers).
      ListLanes kept_members{};
      if (sharp_) {
        // The sharp model: first whether it is in the near list, and where.
        List(place);
        ListedKeys* listed = &listed_;
        if (kept != nullptr) listed = &kept->listed;
        // The encoder coding a block counts where the value falls (Ranked)
        // rather than making the keys.
        const bool counted = kGiven && kept == nullptr;
        // The decoder counts the members left, and ranks them only once
        // the block is found in the list (ListedOfRank).
        const bool decoding = !kGiven && kept == nullptr;
        Ranked in_list;
        if (counted) {
          in_list = ListedRank(place, actual, &kept_members);
        } else if (decoding) {
          in_list.size = KeptMembers(place, &kept_members);
        } else {
          if (kept == nullptr || !kept->listed_made) {
            MakeListedKeys(place, listed);
            if (kept != nullptr) kept->listed_made = true;
          }
          in_list.size = listed->count;
          if (kGiven) {
            const std::uint32_t key = KeyOf(actual, place.p);
            in_list.in =
                std::find(listed->keys.begin(), listed->keys.end(), key) != listed->keys.end();
            if (in_list.in) in_list.rank = RankOf(listed->keys, key);
          }
        }
        if (in_list.size > 0) {
          const bool in = in_list.in;
          // No flag where the list holds every index the neighbours leave.
          const bool all = in_list.size == n - candidates;
          if (all || coder.Bit(sharp_->in_list[place.activity], in ? 1 : 0) != 0) {
            unsigned rank = in_list.rank;
            if (!CodeBounded(coder, sharp_->near_class[place.activity], sharp_->near_bits,
                             static_cast<unsigned>(in_list.size - 1), &rank)) {
              return damaged("an index past its list");
            }
            if (kGiven) {
              value = actual;
            } else {
              value = ListedOfRank(place, kept_members, rank);
            }
            if (record) coding_[static_cast<std::size_t>(bx)] = how;
            *value_io = value;
            return true;
          }
        }
      }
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
      std::vector<std::uint32_t>& keys = keys_;
      if (kept != nullptr) {
        const std::vector<std::uint32_t>& group_keys = kept->groups.Of(
            group, [&](std::vector<std::uint32_t>* out) { GroupKeys(place, group, out); });
        size = static_cast<int>(group_keys.size());
        if (kGiven) rank = RankOf(group_keys, KeyOf(actual, p));
      } else if (kGiven) {
        const Ranked ranked = GroupRank(place, group, actual, kept_members);
        size = ranked.size;
        rank = ranked.rank;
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
        value = static_cast<int>(IndexOfKey(Nth(&keys, rank)));
      }
    }
    if (record) coding_[static_cast<std::size_t>(bx)] = how;
    *value_io = value;
    return true;
  }

  // The sharp model's escape at `place` (predicted): the brightness group
  // nearest p and p's near list.
  // The candidates and the list's members are marked (Mark) with the
  // place's stamp, so that GroupKeys leaves them out at a glance: the
  // marks are of the last place listed, which is the one coded or costed
  // until the next is located.
  void List(Place& place) {
    if (place.listed) return;
    const int* p = place.p;
    place.predicted_group = NearestGroup(p[0] + p[1] + p[2] + p[3]);
    place.list = &lists_->Of(CellOf(p), &scratch_list_, &scratch_keys_);
    place.listed = true;
    if (mark_.empty()) mark_.assign(cb_.levels.size(), 0);
    stamp_ += 2;
    if (stamp_ == 0) {  // wrapped: no mark may seem fresh
      std::fill(mark_.begin(), mark_.end(), 0u);
      stamp_ = 2;
    }
    marked_ = false;
  }

  // The marks of the place last listed, made when they are first needed
  // (GroupKeys, GroupRank): most escapes a coder meets are
  // found in the list by their keys alone.
  void Mark(const Place& place) {
    if (marked_) return;
    for (int i = 0; i < lists_->size(); ++i) mark_[place.list->member[i]] = stamp_ + 1;
    for (int c = 0; c < place.candidates; ++c)
      mark_[static_cast<std::size_t>(place.candidate[c])] = stamp_;
    marked_ = true;
  }

  // NearestBrightness(cb_.brightness, sum) for a brightness sum 0 .. 252.
  int NearestGroup(int sum) const { return nearest_group_[static_cast<std::size_t>(sum)]; }

  // Where an index falls among keys: how many keys there are, whether
  // its own is one of them, and how many come before it.
  struct Ranked {
    int size = 0;
    bool in = false;
    unsigned rank = 0;
  };

  // Where `actual`, no candidate, falls among the near list's members at
  // `place` (listed) but the candidates, as RankOf their keys would
  // place it, in 16-bit lanes with no key made: how many they are
  // (KeptMembers, into *kept_members), whether it is one, and then how
  // many come before it,
  // a lower distance from the prediction, or the same and a lower index
  // (its place by index in the list, index_rank, orders them alike).
  static Ranked ListedRank(const Place& place, int actual, ListLanes* kept_members) {
    const NearList& list = *place.list;
    const ListLanes& kept = *kept_members;
    Ranked r;
    r.size = KeptMembers(place, kept_members);
    const auto own = static_cast<std::int16_t>(actual);
    const Lanes16 lane = {1, 2, 3, 4, 5, 6, 7, 8};
    Lanes16 at = {};  // its place in the list plus 1, in its lane
    for (std::size_t g = 0; g < kLaneGroups; ++g) {
      Lanes16 member;
      std::memcpy(&member, list.member + 8 * g, sizeof member);
      at |= (member == own) & (lane + static_cast<std::int16_t>(8 * g));
    }
    const int where = OnlyLane(at);
    if (where == 0) return r;
    const auto i = static_cast<std::size_t>(where - 1);
    std::int16_t distance = 0;
    for (int j = 0; j < 4; ++j) {
      const int e = list.level[j][i] - place.p[j];
      distance = static_cast<std::int16_t>(distance + e * e);
    }
    const std::int16_t index_rank = list.index_rank[i];
    Lanes16 below = {};
    for (std::size_t g = 0; g < kLaneGroups; ++g) {
      const Lanes16 d = ListDistances(place, g);
      Lanes16 other_rank;
      std::memcpy(&other_rank, list.index_rank + 8 * g, sizeof other_rank);
      below -= ((d < distance) | ((d == distance) & (other_rank < index_rank))) & kept[g];
    }
    r.in = true;
    r.rank = static_cast<unsigned>(LaneSum(below));
    return r;
  }

  // The squared distances from the prediction at `place` (listed) of its
  // near list's members 8 g .. 8 g + 7, each at most 4 x 63^2.
  static Lanes16 ListDistances(const Place& place, std::size_t g) {
    Lanes16 distance = {};
    for (int j = 0; j < 4; ++j) {
      Lanes16 e;
      std::memcpy(&e, place.list->level[j] + 8 * g, sizeof e);
      e -= static_cast<std::int16_t>(place.p[j]);
      distance += e * e;
    }
    return distance;
  }

  // The sharp model: the keys of the near list at `place` (listed), the
  // candidates' kNoKey.
  void MakeListedKeys(const Place& place, ListedKeys* out) const {
    const NearList& list = *place.list;
    std::array<std::uint32_t, kNearList>& out_keys = out->keys;
    // The squared distances in 16 bits (at most 4 x 63^2), a sweep a
    // pixel, so that the compiler does eight members at a time.
    std::array<std::uint16_t, kNearList> distance{};
    for (int j = 0; j < 4; ++j) {
      const auto pj = static_cast<std::int16_t>(place.p[j]);
      for (std::size_t i = 0; i < kNearList; ++i) {
        const auto e = static_cast<std::int16_t>(list.level[j][i] - pj);
        distance[i] = static_cast<std::uint16_t>(distance[i] + e * e);
      }
    }
    // A candidate, or past the list's end (kNoMember), is out: all in
    // 32-bit lanes with masks (a branch here would be a coin's toss), so
    // that the compiler does four members at a time.
    std::uint32_t candidate[4];
    for (int c = 0; c < 4; ++c) candidate[c] = static_cast<std::uint32_t>(place.candidate[c]);
    std::uint32_t kept = 0;
    for (std::size_t i = 0; i < kNearList; ++i) {
      const std::uint32_t member = list.member[i];
      const std::uint32_t out_mask = 0u - (static_cast<std::uint32_t>(member == candidate[0]) |
                                           static_cast<std::uint32_t>(member == candidate[1]) |
                                           static_cast<std::uint32_t>(member == candidate[2]) |
                                           static_cast<std::uint32_t>(member == candidate[3]) |
                                           static_cast<std::uint32_t>(member == kNoMember));
      out_keys[i] = (ErrorKey(distance[i], member) | out_mask) & kNoKey;
      kept += ~out_mask & 1u;
    }
    out->count = static_cast<int>(kept);
  }

  // Which of the near list's members at `place` (listed) are no
  // candidate, a lane each (all ones if so, else 0), and how many.
  static int KeptMembers(const Place& place, ListLanes* kept) {
    const NearList& list = *place.list;
    Lanes16 candidate[4];
    for (int c = 0; c < 4; ++c)
      candidate[c] = Lanes16{} + static_cast<std::int16_t>(place.candidate[c]);
    const auto none = static_cast<std::int16_t>(kNoMember);
    Lanes16 count = {};
    for (std::size_t g = 0; g < kLaneGroups; ++g) {
      Lanes16 member;
      std::memcpy(&member, list.member + 8 * g, sizeof member);
      const Lanes16 out = (member == candidate[0]) | (member == candidate[1]) |
                          (member == candidate[2]) | (member == candidate[3]) | (member == none);
      (*kept)[g] = ~out;
      count += out + 1;  // 1 for a member kept
    }
    return LaneSum(count);
  }

  // The member of the near list at `place` (listed) whose key has `rank`
  // (below their count) of the members `kept` (KeptMembers) below it.
  // Where each of those has a distance of at most 1022, its key is taken
  // to 15 bits, the distance then the member's place by index in the list
  // (the same order), and every key's rank is counted at once, with no
  // branch on a key and no count waiting on another; otherwise KeyOfRank
  // finds it among the whole keys.
  int ListedOfRank(const Place& place, const ListLanes& kept, unsigned rank) {
    constexpr std::int16_t kNearest = 1022, kOut = 0x7FFF;  // kOut above every short key
    const NearList& list = *place.list;
    ListLanes keys;
    Lanes16 far = {};
    for (std::size_t g = 0; g < kLaneGroups; ++g) {
      const Lanes16 distance = ListDistances(place, g);
      Lanes16 index_rank;
      std::memcpy(&index_rank, list.index_rank + 8 * g, sizeof index_rank);
      const Lanes16 in = kept[g];
      const Lanes16 near = distance <= kNearest;
      far |= ~near & in;
      // Shifted only where near: no lane overflows.
      keys[g] = ((((distance & near) << 5) | index_rank) & in) | (kOut & ~in);
    }
    if (OnlyLane(far) != 0) {
      MakeListedKeys(place, &listed_);
      return static_cast<int>(IndexOfKey(KeyOfRank(listed_.keys, rank, static_cast<int>(rank))));
    }
    // Each lane: minus the number of keys below its own.
    std::int16_t flat[kNearList];
    std::memcpy(flat, keys.data(), sizeof flat);
    const Lanes16 k0 = keys[0], k1 = keys[1], k2 = keys[2], k3 = keys[3];
    Lanes16 r0 = {}, r1 = {}, r2 = {}, r3 = {};
    for (const std::int16_t key : flat) {
      r0 += k0 > key, r1 += k1 > key, r2 += k2 > key, r3 += k3 > key;
    }
    const Lanes16 minus_rank = Lanes16{} - static_cast<std::int16_t>(rank);
    const Lanes16 lane = {0, 1, 2, 3, 4, 5, 6, 7};
    const Lanes16 at = (lane & (r0 == minus_rank)) | ((lane + 8) & (r1 == minus_rank)) |
                       ((lane + 16) & (r2 == minus_rank)) | ((lane + 24) & (r3 == minus_rank));
    return list.member[OnlyLane(at)];
  }

  static bool IsCandidate(const Place& place, int k) {
    bool candidate = false;
    for (int c = 0; c < place.candidates; ++c) candidate = candidate || place.candidate[c] == k;
    return candidate;
  }

  // The model of the flag "the block is candidate c".
  BitModel& Flag(const Place& place, int c) {
    if (sharp_) {
      const int nearness = NearnessBucket(Distance(place.candidate[c], place.p));
      return sharp_->flag[c][place.equal[c] - 1][Index(place.left)][Index(place.up)][nearness];
    }
    return contexts_->flag[c][place.equal[c] - 1][Index(place.left)][Index(place.up)];
  }

  // The block as its neighbours' edge pixels predict it, the contrast of
  // those pixels, and the brightness group nearest the prediction.
  void Predict(Place& place) {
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
    if (sharp_ && u != nullptr && neighbour[3] >= 0) {
      // The sharp model: the top-right pixel between the up and up-right blocks'.
      p[1] = (u[3] + cb.levels[static_cast<std::size_t>(neighbour[3])][2] + 1) / 2;
    }
    if (l != nullptr) edge(l[1]), edge(l[3]);
    if (u != nullptr) edge(u[2]), edge(u[3]);
    if (neighbour[2] >= 0) edge(cb.levels[static_cast<std::size_t>(neighbour[2])][3]);
    if (neighbour[3] >= 0) edge(cb.levels[static_cast<std::size_t>(neighbour[3])][2]);
    place.activity = ActivityBucket(highest >= lowest ? highest - lowest : 0);
    place.predicted = true;
    if (sharp_) return;  // the group and the list only for an escape (List)

    int sum = p[0] + p[1] + p[2] + p[3];
    if (l != nullptr && u != nullptr && neighbour[2] >= 0) {
      // The plane through the left, up and up-left blocks' brightness.
      auto bright = [&](int k) { return BlockBrightness(cb.levels[static_cast<std::size_t>(k)]); };
      const int plane =
          std::clamp(bright(neighbour[0]) + bright(neighbour[1]) - bright(neighbour[2]), 0, 252);
      sum = (sum + plane + 1) / 2;
    }
    place.predicted_group = NearestGroup(sum);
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
    if (coder.Bit(cx.bright_zero[activity][Index(place.left)], d != 0 ? 1 : 0) == 0) {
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

  // The model of "the rank is not 0" in a group of `size` (2 or more).
  BitModel& RankZero(const Place& place, int size) {
    return contexts_->rank_zero[GroupSizeBucket(size)][place.activity];
  }

  // An escape's place in its group of `size` (at least 1) at `place`
  // (predicted): *rank given when encoding, made when decoding. False when
  // it comes out past the group.
  template <class C>
  bool CodeRank(C& coder, const Place& place, int size, unsigned* rank) {
    Contexts& cx = *contexts_;
    if (size == 1) return true;
    if (coder.Bit(RankZero(place, size), *rank != 0 ? 1 : 0) == 0) {
      *rank = 0;
      return true;
    }
    unsigned m = *rank - 1;
    if (size > 2 && !CodeBounded(coder, cx.rank_class[GroupSizeBucket(size)], cx.rank_bits,
                                 static_cast<unsigned>(size - 2), &m)) {
      return false;
    }
    if (size == 2) m = 0;
    *rank = m + 1;
    return true;
  }

  // A neuron's sort key in its group: its squared distance from the
  // prediction p, then its index (no two are equal).
  std::uint32_t KeyOf(int member, const int* p) const {
    return ErrorKey(Distance(member, p), static_cast<std::uint32_t>(member));
  }

  // A neuron's squared distance from the prediction p.
  std::uint32_t Distance(int member, const int* p) const {
    const std::uint8_t* w = cb_.levels[static_cast<std::size_t>(member)].data();
    std::uint32_t distance = 0;
    for (int i = 0; i < 4; ++i) {
      const int e = w[i] - p[i];
      distance += static_cast<std::uint32_t>(e * e);
    }
    return distance;
  }

  // The keys of brightness group `group`'s members, the candidates left
  // out, in the codebook's order.
  void GroupKeys(const Place& place, int group, std::vector<std::uint32_t>* keys) {
    if (sharp_) Mark(place);
    keys->clear();
    ForGroupKey(place, group, [&](std::uint32_t key) { keys->push_back(key); });
  }

  // GroupKeys's size and RankOf `actual`'s key (one of them) among them,
  // counted without making them or marking what they leave out: every
  // member of the group counted, then those GroupKeys leaves out taken
  // off, the candidates and, under the sharp model, the near list's
  // members `kept` (KeptMembers), whose group is that of their levels' sum.
  Ranked GroupRank(const Place& place, int group, int actual, const ListLanes& kept) const {
    const ModelCodebook& cb = cb_;
    const auto first = static_cast<std::size_t>(cb.group_start[static_cast<std::size_t>(group)]);
    const auto end = static_cast<std::size_t>(cb.group_start[static_cast<std::size_t>(group) + 1]);
    const int* p = place.p;
    const std::uint32_t key = KeyOf(actual, p);
    int size = static_cast<int>(end - first);
    int below = 0;
    for (std::size_t k = first; k < end; ++k) {
      const std::array<std::uint8_t, 4>& w = cb.member_levels[k];
      std::uint32_t distance = 0;
      for (std::size_t i = 0; i < 4; ++i) {
        const int e = w[i] - p[i];
        distance += static_cast<std::uint32_t>(e * e);
      }
      below += static_cast<int>(ErrorKey(distance, cb.members[k]) < key);
    }
    for (int c = 0; c < place.candidates; ++c) {
      const int k = place.candidate[c];
      if (cb.brightness_rank[static_cast<std::size_t>(k)] != group) continue;
      --size;
      below -= static_cast<int>(KeyOf(k, p) < key);
    }
    if (sharp_) {
      // In 16-bit lanes: the members compared as unsigned, by their top bit flipped.
      const NearList& list = *place.list;
      const auto flip = static_cast<std::int16_t>(0x8000);
      const Lanes16 brightness =
          Lanes16{} + static_cast<std::int16_t>(cb.brightness[static_cast<std::size_t>(group)]);
      const auto own_distance = static_cast<std::int16_t>(Distance(actual, p));
      const auto own = static_cast<std::int16_t>(static_cast<std::int16_t>(actual) ^ flip);
      Lanes16 in_group = {}, in_group_below = {};
      for (std::size_t g = 0; g < kLaneGroups; ++g) {
        Lanes16 sum = {};
        for (int j = 0; j < 4; ++j) {
          Lanes16 level;
          std::memcpy(&level, list.level[j] + 8 * g, sizeof level);
          sum += level;
        }
        Lanes16 member;
        std::memcpy(&member, list.member + 8 * g, sizeof member);
        const Lanes16 d = ListDistances(place, g);
        const Lanes16 in = (sum == brightness) & kept[g];
        const Lanes16 lower = (d < own_distance) | ((d == own_distance) & ((member ^ flip) < own));
        in_group -= in;
        in_group_below -= in & lower;
      }
      size -= LaneSum(in_group);
      below -= LaneSum(in_group_below);
    }
    Ranked r;
    r.in = true;
    r.size = size;
    r.rank = static_cast<unsigned>(below);
    return r;
  }

  // take(key) for each key GroupKeys makes, in its order (under the sharp
  // model, the place marked).
  template <class Take>
  void ForGroupKey(const Place& place, int group, const Take& take) const {
    const ModelCodebook& cb = cb_;
    for (int k = cb.group_start[static_cast<std::size_t>(group)];
         k < cb.group_start[static_cast<std::size_t>(group) + 1]; ++k) {
      const int member = cb.members[static_cast<std::size_t>(k)];
      // The sharp model's list was offered first: its members are left
      // out too (marked, as the candidates are, by Mark).
      const bool out =
          sharp_ ? mark_[static_cast<std::size_t>(member)] >= stamp_ : IsCandidate(place, member);
      if (!out) take(KeyOf(member, place.p));
    }
  }

  // The key with `rank` keys before it in *keys (rank below its size),
  // which it may reorder.
  static std::uint32_t Nth(std::vector<std::uint32_t>* keys, unsigned rank) {
    if (rank < 4) {
      // The least few by passes, with no branch on a key: cheaper than a
      // selection for short lists.
      std::uint32_t key = kNoKey;
      for (std::uint32_t k : *keys) key = std::min(key, k);
      for (unsigned r = 1; r <= rank; ++r) {
        const std::uint32_t floor = key;
        key = kNoKey;
        for (std::uint32_t k : *keys) key = std::min(key, k > floor ? k : kNoKey);
      }
      return key;
    }
    std::nth_element(keys->begin(), keys->begin() + rank, keys->end());
    return (*keys)[rank];
  }

  // How many of `keys` come before `key`.
  template <class Keys>
  static unsigned RankOf(const Keys& keys, std::uint32_t key) {
    unsigned rank = 0;
    for (std::uint32_t k : keys) rank += k < key ? 1 : 0;
    return rank;
  }

 private:
  const ModelCodebook& cb_;
  int across_;
  std::unique_ptr<Contexts> contexts_;
  std::unique_ptr<SharpContexts> sharp_;  // the sharp model's, else null
  std::vector<Coding> coding_;            // per column: how its last block was coded
  std::vector<std::uint32_t> keys_;       // a group's sort keys
  // The sharp model's: the codebook's near lists, and what a list made
  // while another thread makes the shared one is made in.
  std::shared_ptr<NearListTable> lists_;
  NearList scratch_list_;
  std::vector<std::uint64_t> scratch_keys_;
  ListedKeys listed_;                // the keys of the list of the block being coded
  std::vector<std::uint32_t> mark_;  // per neuron: List's marks
  std::uint32_t stamp_ = 0;
  bool marked_ = false;  // whether the place last listed is marked (Mark)
  // Per brightness sum 0 .. 252: the place in cb_.brightness nearest it.
  std::array<std::uint8_t, 4 * 63 + 1> nearest_group_{};
};

// Row `row` (given when encoding, made when decoding) under `up`, the row
// before it (null for the first), through `model` with `coder`.
template <bool kEncoding, class Coder>
bool CodeRow(BlockModel& model, Coder& coder, int across, const std::uint16_t* up,
             std::uint16_t* row, std::string* error) {
  if constexpr (!kEncoding) {
    if (coder.Overran()) {
      *error = "damaged: the coded indices end before the map does";
      return false;
    }
  }
  for (int bx = 0; bx < across; ++bx) {
    Place place = model.Locate(bx, up, row);
    int value = kEncoding ? row[bx] : 0;
    if (!model.Code<Coder, kEncoding>(coder, place, bx, true, &value, error)) return false;
    if (!kEncoding) row[bx] = static_cast<std::uint16_t>(value);
  }
  return true;
}

// The encoder's costing of the next block, block by block: what coding an
// index there would cost with the models as they stand, and bounds of it,
// for the rate-distortion choice, which asks of many indices at one block.
// What it finds of the block is kept (its place, its escape floor, the
// brightness groups' keys and bounds). The invariant: whatever is kept is
// of block bx_ with the models as they stand; Add, which codes a block and
// so moves the models, drops it all.
class BlockCosting {
 public:
  explicit BlockCosting(BlockModel& model) : model_(model) {}

  // Block bx of the row being coded (row[0 .. bx - 1] given, `up` the row
  // before or null): what coding `value` would cost, in 1/65536 bits.
  std::uint32_t Cost(int bx, const std::uint16_t* up, const std::uint16_t* row, int value) {
    CostCounter counter;
    std::string unused;
    model_.Code<CostCounter, true>(counter, At(bx, up, row), bx, false, &value, &unused, &keys_);
    return counter.cost();
  }

  // The least any index that no neighbour holds would cost there: the
  // flags that refuse the neighbours.
  std::uint32_t EscapeFloor(int bx, const std::uint16_t* up, const std::uint16_t* row) {
    const Place& place = At(bx, up, row);
    if (!floor_known_) {
      floor_ = 0;
      for (int c = 0; c < place.candidates; ++c) floor_ += BitCost(model_.Flag(place, c), 0);
      floor_known_ = true;
    }
    return floor_;
  }

  // Cost(bx, up, row, value) for a value no neighbour holds, unless a
  // lower bound of it already reaches `limit`: the flags refusing the
  // neighbours and the brightness group as Cost counts them, and of the
  // rank only its first bit, the cheaper way. That bound then.
  std::uint32_t EscapeCost(int bx, const std::uint16_t* up, const std::uint16_t* row, int value,
                           std::uint32_t limit) {
    // The sharp model: the cost itself (its near list's keys are kept).
    if (model_.sharp()) return Cost(bx, up, row, value);
    const std::uint32_t floor = EscapeFloor(bx, up, row);
    Place& place = place_;
    if (!place.predicted) model_.Predict(place);
    const int group = model_.codebook().brightness_rank[static_cast<std::size_t>(value)];
    const GroupBound& part = BoundOf(place, group);
    if (floor + part.bound >= limit) return floor + part.bound;
    // The rank as Cost counts it.
    const std::vector<std::uint32_t>& keys = keys_.groups.Of(
        group, [&](std::vector<std::uint32_t>* out) { model_.GroupKeys(place, group, out); });
    unsigned rank = BlockModel::RankOf(keys, model_.KeyOf(value, place.p));
    CostCounter counter;
    model_.CodeRank(counter, place, static_cast<int>(keys.size()), &rank);
    return floor + part.brightness + counter.cost();
  }

  // Codes `value` as block bx of the row being coded, as CodeRow would.
  template <class Coder>
  void Add(Coder& coder, int bx, const std::uint16_t* up, const std::uint16_t* row, int value) {
    At(bx, up, row);
    bx_ = -1;
    std::string unused;
    model_.Code<Coder, true>(coder, place_, bx, true, &value, &unused);
  }

 private:
  // What every escape of brightness group `group` at `place` (predicted)
  // pays: the brightness as Cost counts it, and with the rank's cheaper
  // first bit.
  struct GroupBound {
    int group = -1;
    std::uint32_t brightness = 0, bound = 0;
  };

  GroupBound MakeGroupBound(const Place& place, int group) {
    const ModelCodebook& cb = model_.codebook();
    GroupBound part;
    part.group = group;
    CostCounter counter;
    model_.CodeGroup(counter, place, &group);
    part.brightness = counter.cost();
    // The group's size with the neighbours left out, as GroupKeys makes it.
    int size = cb.group_start[static_cast<std::size_t>(group) + 1] -
               cb.group_start[static_cast<std::size_t>(group)];
    for (int c = 0; c < place.candidates; ++c) {
      if (cb.brightness_rank[static_cast<std::size_t>(place.candidate[c])] == group) --size;
    }
    part.bound = part.brightness;
    if (size > 1) {
      const BitModel& zero = model_.RankZero(place, size);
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

  // The block asked of, located once.
  Place& At(int bx, const std::uint16_t* up, const std::uint16_t* row) {
    if (bx_ != bx) {
      place_ = model_.Locate(bx, up, row);
      bx_ = bx;
      keys_.Clear();
      bound_count_ = 0;
      floor_known_ = false;
    }
    return place_;
  }

  BlockModel& model_;
  Place place_;  // the block last asked of
  int bx_ = -1;
  std::uint32_t floor_ = 0;  // its EscapeFloor, once known
  bool floor_known_ = false;
  KeptKeys keys_;  // its escapes' keys, as Cost met them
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
  for (const std::uint16_t member : cb.members) cb.member_levels.push_back(cb.levels[member]);
  cb.near_lists = std::make_shared<NearListTable>(cb.levels);
  return cb;
}

struct IndexMapCoder::Pass {
  Pass(const ModelCodebook& codebook, int across, MapModel kind)
      : model(codebook, across, kind), costing(model) {}
  BlockModel model;
  BlockCosting costing;
};

IndexMapCoder::IndexMapCoder(const ModelCodebook& codebook, int across, MapModel kind)
    : encoder_(std::make_unique<RangeEncoder>()),
      pass_(std::make_unique<Pass>(codebook, across, kind)),
      up_(static_cast<std::size_t>(across)),
      row_(static_cast<std::size_t>(across)) {}

IndexMapCoder::~IndexMapCoder() = default;

void IndexMapCoder::AddRows(std::span<const std::uint16_t> rows) {
  const std::size_t across = up_.size();
  std::string unused;
  for (std::size_t at = 0; at + across <= rows.size(); at += across) {
    // The encoder only reads the row it is given.
    auto* row = const_cast<std::uint16_t*>(rows.data() + at);
    CodeRow<true>(pass_->model, *encoder_, static_cast<int>(across),
                  rows_ > 0 ? up_.data() : nullptr, row, &unused);
    std::copy(row, row + across, up_.begin());
    ++rows_;
  }
}

std::uint32_t IndexMapCoder::NextCost(std::uint16_t value) {
  return pass_->costing.Cost(bx_, rows_ > 0 ? up_.data() : nullptr, row_.data(), value);
}

void IndexMapCoder::AddBlock(std::uint16_t value) {
  pass_->costing.Add(*encoder_, bx_, rows_ > 0 ? up_.data() : nullptr, row_.data(), value);
  row_[static_cast<std::size_t>(bx_)] = value;
  if (++bx_ == static_cast<int>(row_.size())) {
    std::swap(up_, row_);
    bx_ = 0;
    ++rows_;
  }
}

std::uint32_t IndexMapCoder::NextEscapeCost(std::uint16_t value, std::uint32_t limit) {
  return pass_->costing.EscapeCost(bx_, rows_ > 0 ? up_.data() : nullptr, row_.data(), value,
                                   limit);
}

std::uint32_t IndexMapCoder::NextEscapeFloor() {
  return pass_->costing.EscapeFloor(bx_, rows_ > 0 ? up_.data() : nullptr, row_.data());
}

std::vector<std::uint8_t> IndexMapCoder::Finish() { return encoder_->Finish(); }

std::vector<std::uint8_t> CodeIndexMap(const ModelCodebook& codebook,
                                       std::span<const std::uint16_t> index, int across,
                                       int /*down*/, MapModel kind) {
  IndexMapCoder coder(codebook, across, kind);
  coder.AddRows(index);
  return coder.Finish();
}

namespace {

// A coder that writes down each bit with its model's number (the number
// times 2, plus the bit), for a RangeEncoder to code later with models of
// its own, numbered alike: the same bits with the same models.
class BitRecorder {
 public:
  BitRecorder(const BlockModel& model, std::vector<std::uint16_t>* bits)
      : model_(model), bits_(bits) {}
  int Bit(BitModel& m, int bit) {
    bits_->push_back(
        static_cast<std::uint16_t>(model_.NumberOf(m) << 1 | static_cast<unsigned>(bit)));
    return bit;
  }

 private:
  const BlockModel& model_;
  std::vector<std::uint16_t>* bits_;
};

static_assert(BlockModel::kBitModels < 32768, "a model's number and a bit fit 16 bits");

}  // namespace

int CodingRunRows(int across) {
  constexpr int kRunBlocks = 16384, kLeastRows = 2;
  return std::max(kLeastRows, (kRunBlocks + across - 1) / std::max(across, 1));
}

// Which bits a block takes and with which models depends only on the
// indices, never on the models' state: so runs of rows are worked out on
// any thread (each run's first row sees the row above it as it was coded,
// the model told how it was coded by Record), and each map's runs
// are then coded in order by one range coder.
std::vector<std::vector<std::uint8_t>> CodeIndexMaps(
    const ModelCodebook& codebook, std::span<const std::span<const std::uint16_t>> maps, int across,
    MapModel kind, int threads) {
  struct Run {
    std::size_t map;
    int first, end;  // its rows
  };
  const int run_rows = CodingRunRows(across);
  const auto width = static_cast<std::size_t>(across);
  std::vector<Run> runs;
  std::vector<std::size_t> first_run;  // per map
  for (std::size_t m = 0; m < maps.size(); ++m) {
    first_run.push_back(runs.size());
    const int down = static_cast<int>(maps[m].size() / width);
    for (int y = 0; y < down; y += run_rows) runs.push_back({m, y, std::min(down, y + run_rows)});
  }
  first_run.push_back(runs.size());
  // The runs taken in turn: each map's first, then each map's second, ...,
  // so that every map's coder has its next run soon after the last.
  std::vector<std::size_t> order;
  for (std::size_t j = 0; order.size() < runs.size(); ++j) {
    for (std::size_t m = 0; m < maps.size(); ++m) {
      if (first_run[m] + j < first_run[m + 1]) order.push_back(first_run[m] + j);
    }
  }
  // What is coded of each map so far, and whether a thread is coding it.
  struct MapCoding {
    std::mutex lock;
    std::size_t next = 0;  // its next run to code
    bool busy = false;
    RangeEncoder encoder;
    std::vector<BitModel> models = std::vector<BitModel>(BlockModel::kBitModels);
  };
  const auto coding = std::make_unique<MapCoding[]>(maps.size());
  for (std::size_t m = 0; m < maps.size(); ++m) coding[m].next = first_run[m];
  std::vector<std::vector<std::uint16_t>> bits(runs.size());
  std::vector<std::uint8_t> ready(runs.size(), 0);
  std::vector<std::vector<std::uint8_t>> out(maps.size());
  const std::size_t workers = std::min(runs.size(), static_cast<std::size_t>(ThreadsFor(threads)));
  // The bits held are bounded: a run is taken only while fewer than
  // `window` runs are taken and not yet coded (two for each thread and
  // each map). That always moves on: a map's runs are taken in order,
  // so the first run of a map not coded is either being worked out or
  // worked out with the map's runs before it, and then it is coded.
  const std::size_t window = 2 * (workers + maps.size());
  std::mutex window_lock;
  std::condition_variable window_moved;
  std::size_t taken_runs = 0, coded_runs = 0;
  // The runs' bits once coded, their room kept for the runs after them
  // (no more of them than the window holds runs).
  std::vector<std::vector<std::uint16_t>> spare;
  // Codes map m's runs that are ready, in order, from its next, the map's
  // coder held (busy): the one that finds the next run not ready lets it go.
  auto code_ready_held = [&](std::size_t m) {
    MapCoding& c = coding[m];
    std::vector<std::uint16_t> taken;
    for (;;) {
      {
        const std::lock_guard<std::mutex> hold(c.lock);
        if (c.next == first_run[m + 1] || ready[c.next] == 0) {
          c.busy = false;
          return;
        }
        taken = std::move(bits[c.next++]);
      }
      for (const std::uint16_t b : taken) c.encoder.Bit(c.models[b >> 1], b & 1);
      taken.clear();
      if (c.next == first_run[m + 1]) out[m] = c.encoder.Finish();
      {
        const std::lock_guard<std::mutex> hold(window_lock);
        ++coded_runs;
        spare.push_back(std::move(taken));
      }
      window_moved.notify_all();
    }
  };
  // The same unless another thread holds the coder.
  auto code_ready = [&](std::size_t m) {
    {
      const std::lock_guard<std::mutex> hold(coding[m].lock);
      if (coding[m].busy) return;
      coding[m].busy = true;
    }
    code_ready_held(m);
  };
  // The next run to work out, once the window lets it be taken; none
  // (runs.size()) when all are.
  // With it, room for its bits: a coded run's, or fresh.
  auto take = [&](std::vector<std::uint16_t>* room) {
    std::unique_lock<std::mutex> hold(window_lock);
    window_moved.wait(
        hold, [&] { return taken_runs == runs.size() || taken_runs - coded_runs < window; });
    if (taken_runs == runs.size()) return runs.size();
    if (!spare.empty()) {
      *room = std::move(spare.back());
      spare.pop_back();
    }
    return order[taken_runs++];
  };
  ParallelFor(workers, threads, [&](std::size_t /*worker*/) {
    BlockModel model(codebook, across, kind);
    std::string unused;
    std::vector<std::uint16_t> recorded;
    for (std::size_t r = take(&recorded); r < runs.size(); r = take(&recorded)) {
      const Run& run = runs[r];
      MapCoding& c = coding[run.map];
      const std::uint16_t* map = maps[run.map].data();
      auto row = [&](int y) {
        return const_cast<std::uint16_t*>(map + width * static_cast<std::size_t>(y));
      };
      model.StartMap();
      if (run.first > 0) {
        const std::uint16_t* above = row(run.first - 1);
        for (int bx = 0; bx < across; ++bx) {
          model.Record(model.Neighbours(bx, run.first > 1 ? row(run.first - 2) : nullptr, above),
                       bx, above[bx]);
        }
      }
      // The map's next run, its coder free: coded as it is worked out,
      // with the map's models, none of its bits held.
      bool direct = false;
      {
        const std::lock_guard<std::mutex> hold(c.lock);
        direct = !c.busy && c.next == r;
        if (direct) c.busy = true;
      }
      if (direct) {
        model.LoadModels(c.models);
        for (int y = run.first; y < run.end; ++y)
          CodeRow<true>(model, c.encoder, across, y > 0 ? row(y - 1) : nullptr, row(y), &unused);
        model.StoreModels(c.models);
        {
          const std::lock_guard<std::mutex> hold(c.lock);
          ++c.next;
        }
        if (r + 1 == first_run[run.map + 1]) out[run.map] = c.encoder.Finish();
        {
          const std::lock_guard<std::mutex> hold(window_lock);
          ++coded_runs;
        }
        window_moved.notify_all();
        code_ready_held(run.map);
        continue;
      }
      recorded.clear();  // about the bits a block takes in a photograph:
      recorded.reserve(width * static_cast<std::size_t>(run.end - run.first) * 10);
      BitRecorder recorder(model, &recorded);
      for (int y = run.first; y < run.end; ++y)
        CodeRow<true>(model, recorder, across, y > 0 ? row(y - 1) : nullptr, row(y), &unused);
      {
        const std::lock_guard<std::mutex> hold(c.lock);
        bits[r] = std::move(recorded);
        ready[r] = 1;
      }
      code_ready(run.map);
    }
  });
  return out;
}

Status DecodeIndexMap(const ModelCodebook& codebook, std::span<const std::uint8_t> bytes,
                      int across, int down, std::vector<std::uint16_t>* index, MapModel kind) {
  RangeDecoder decoder(bytes);
  BlockModel model(codebook, across, kind);
  const auto width = static_cast<std::size_t>(across);
  std::vector<std::uint16_t> out(width * static_cast<std::size_t>(down));
  for (std::size_t by = 0; by < static_cast<std::size_t>(down); ++by) {
    std::uint16_t* row = out.data() + by * width;
    if (std::string why;
        !CodeRow<false>(model, decoder, across, by > 0 ? row - width : nullptr, row, &why)) {
      return Status::Damaged(std::move(why));
    }
  }
  if (!decoder.ReadExactly()) {
    return Status::Damaged("damaged: the coded indices do not end where the stream does");
  }
  *index = std::move(out);
  return {};
}

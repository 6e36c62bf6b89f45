#include "vq/vq.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

#include "block/block.h"
#include "codebook/normalize.h"
#include "codebook/search.h"
#include "platform/parallel.h"
#include "vq/distance_match.h"

void BlockVector(const std::array<unsigned, 4>& levels, float X[5]) {
  std::uint16_t raw[5];
  for (int i = 0; i < 4; ++i)
    raw[i] = static_cast<std::uint16_t>(4 * levels[static_cast<std::size_t>(i)]);
  Normaliza_X(raw, X, 4);
}

BlockMatcher::BlockMatcher(std::span<const Neuron> neurons, SearchFunction search)
    : table_(search == nullptr && LeafTable::Holds(neurons) ? 1 : static_cast<int>(neurons.size())),
      search_(search != nullptr ? search : ChosenSearch()),
      end_((static_cast<int>(neurons.size()) + 7) / 8 * 8) {
  if (search == nullptr && LeafTable::Holds(neurons)) {
    leaves_ = std::make_unique<const LeafTable>(neurons);
    leaf_match_ = ChosenLeafMatch();
    return;
  }
  for (std::size_t k = 0; k < neurons.size(); ++k)
    table_.Set(static_cast<int>(k), neurons[k].data());
}

std::uint16_t BlockMatcher::Match(const float* X) const {
  if (leaves_ != nullptr) {
    float x2 = 0;
    for (int j = 0; j < 5; ++j) x2 += X[j] * X[j];
    if (x2 <= kLeafVectorLength2) return static_cast<std::uint16_t>(leaf_match_(*leaves_, X));
  }
  const PositionRange whole[] = {{0, end_}};
  const SearchResult r = search_(table_, std::span<const PositionRange>(whole), X,
                                 -std::numeric_limits<float>::infinity());
  return static_cast<std::uint16_t>(r.position >= 0 ? table_.number[r.position] : 0);
}

namespace {

// From this many blocks on, a picture whose key alone decides a block's
// index is matched through one memo of every key its threads share (a
// photograph has few distinct blocks: 429,254 of 4,194,304 in a 4096 x
// 4096 one), 2^24 entries of 2 bytes, one for each key of four levels
// 0 .. 63.
constexpr std::size_t kSharedMemoBlocks = std::size_t{1} << 20;

// A level's six bits spread four places apart: bit i to bit 4i.
constexpr std::array<std::uint32_t, 64> kSpread = [] {
  std::array<std::uint32_t, 64> spread{};
  for (std::uint32_t v = 0; v < 64; ++v) {
    for (int i = 0; i < 6; ++i) spread[v] |= (v >> i & 1u) << (4 * i);
  }
  return spread;
}();

// The place of a key of four levels 0 .. 63 in the shared memo: the four
// levels' bits interleaved, the lowest first, so that blocks of nearly
// the same levels (most of a photograph's neighbours) share a cache line
// or a page of the memo instead of lying a quarter of it apart.
std::size_t SharedSlot(std::uint32_t key) {
  return kSpread[key & 0x3Fu] | kSpread[key >> 8 & 0x3Fu] << 1 | kSpread[key >> 16 & 0x3Fu] << 2 |
         kSpread[key >> 24 & 0x3Fu] << 3;
}

// How many blocks ahead the shared memo's slot is fetched: about the
// blocks matched while one load from memory is under way.
constexpr std::size_t kPrefetchAhead = 16;

// Block rows [first_row, end_row) of `p` into `out` (at the rows' place),
// each block's index match(key, inside) of its WindowKey and its pixels
// inside; `memo_all` when the key alone decides the index, whatever the
// pixels inside. `shared` (with memo_all only; or null): the memo of
// 2^24 entries the threads share, index + 1 for a key met, 0 for none.
template <typename MatchFunction>
void EncodeRows(const GreyPicture& p, const MatchFunction& match, bool memo_all, int first_row,
                int end_row, std::uint16_t* out, std::uint16_t* shared) {
  const int across = BlocksAcross(p.width);
  const auto width = static_cast<std::size_t>(p.width);
  if (shared != nullptr) {
    // A photograph's blocks met again are seldom the last few met (one in
    // twenty in a 4096 x 4096 one): the shared memo alone, each row's
    // keys made first so that a slot is fetched while the blocks before
    // it are matched.
    std::vector<std::uint32_t> keys(static_cast<std::size_t>(across) + kPrefetchAhead, 0);
    for (int by = first_row; by < end_row; ++by) {
      const std::uint8_t* top = &p.level[static_cast<std::size_t>(2 * by) * width];
      const std::uint8_t* bottom = RowBelow(top, p.width, p.height, by);
      for (int bx = 0; bx < across; ++bx)
        keys[static_cast<std::size_t>(bx)] = BlockKey(top, bottom, p.width, bx);
      std::uint16_t* row = out + static_cast<std::size_t>(by) * static_cast<std::size_t>(across);
      for (int bx = 0; bx < across; ++bx) {
        const std::uint32_t ahead = keys[static_cast<std::size_t>(bx) + kPrefetchAhead];
        if ((ahead & 0xC0C0C0C0u) == 0) __builtin_prefetch(&shared[SharedSlot(ahead)], 1);
        const std::uint32_t key = keys[static_cast<std::size_t>(bx)];
        if ((key & 0xC0C0C0C0u) != 0) {
          row[bx] = match(key, BlockInside(p.width, p.height, bx, by));
          continue;
        }
        // Threads meeting a key at once store the same index: relaxed
        // loads and stores do.
        std::atomic_ref<std::uint16_t> met(shared[SharedSlot(key)]);
        const std::uint16_t seen = met.load(std::memory_order_relaxed);
        std::uint16_t index = 0;
        if (seen != 0) {
          index = static_cast<std::uint16_t>(seen - 1);
        } else {
          index = match(key, BlockInside(p.width, p.height, bx, by));
          met.store(static_cast<std::uint16_t>(index + 1), std::memory_order_relaxed);
        }
        row[bx] = index;
      }
    }
    return;
  }
  // Blocks of the same four levels get the same neuron: a small memo.
  constexpr int kMemo = 4096;
  std::vector<std::uint32_t> memo_key(kMemo, 0xFFFFFFFFu);
  std::vector<std::uint16_t> memo_index(kMemo, 0);
  for (int by = first_row; by < end_row; ++by) {
    const std::uint8_t* top = &p.level[static_cast<std::size_t>(2 * by) * width];
    const std::uint8_t* bottom = RowBelow(top, p.width, p.height, by);
    for (int bx = 0; bx < across; ++bx) {
      const std::uint32_t key = BlockKey(top, bottom, p.width, bx);
      const unsigned inside = BlockInside(p.width, p.height, bx, by);
      const bool memo = memo_all || inside == 0xF;
      const std::size_t slot = WindowSlot(key, 12);
      std::uint16_t index = 0;
      if (memo && memo_key[slot] == key) {
        index = memo_index[slot];
      } else {
        index = match(key, inside);
        if (memo) {
          memo_key[slot] = key;
          memo_index[slot] = index;
        }
      }
      out[static_cast<std::size_t>(by) * static_cast<std::size_t>(across) +
          static_cast<std::size_t>(bx)] = index;
    }
  }
}

}  // namespace

std::optional<Matching> ParseMatching(std::string_view text) {
  if (text == "dot") return Matching::kDot;
  if (text == "distance") return Matching::kDistance;
  return std::nullopt;
}

namespace {

// EncodeBlockRows into `index` (the rows' indices, from first_row's).
void EncodeRowsInto(const GreyPicture& picture, std::span<const Neuron> neurons, int first_row,
                    int end_row, int threads, SearchFunction search, Matching match,
                    std::span<std::uint16_t> index) {
  const int across = BlocksAcross(picture.width);
  const int rows = std::max(0, end_row - first_row);
  // Threads pay off only on large pictures: a piece of rows at least
  // 65536 blocks. The threads take the pieces in turn, so that one whose
  // rows hold more distinct blocks does not keep the others waiting.
  const std::size_t pieces = std::max<std::size_t>(1, index.size() / 65536);
  // Each piece writes its rows at their place in `index`, which starts at
  // first_row.
  std::uint16_t* out = index.data() - static_cast<std::ptrdiff_t>(first_row) * across;
  auto encode = [&](const auto& rule, bool memo_all) {
    // Zeroed by the threads, a part each, not 32 MB written on one
    // thread before they start; written first (not read first from the
    // system's zero page), so no page is copied and flushed from every
    // core's table later.
    constexpr std::size_t kShared = std::size_t{1} << 24;
    std::unique_ptr<std::uint16_t[]> shared;
    if (memo_all && index.size() >= kSharedMemoBlocks) {
      shared.reset(new std::uint16_t[kShared]);
      ParallelForChunks(
          kShared, threads,
          [&](std::size_t begin, std::size_t end) {
            std::fill(shared.get() + begin, shared.get() + end, std::uint16_t{0});
          },
          kShared / 16);
    }
    ParallelFor(pieces, threads, [&](std::size_t i) {
      const auto n = static_cast<std::size_t>(rows);
      EncodeRows(picture, rule, memo_all, first_row + static_cast<int>(n * i / pieces),
                 first_row + static_cast<int>(n * (i + 1) / pieces), out, shared.get());
    });
  };
  if (match == Matching::kDistance) {
    const DistanceMatcher matcher(neurons);
    encode([&](std::uint32_t key,
               unsigned inside) { return matcher.Match(WindowLevels(key), inside); },
           false);
  } else {
    const BlockMatcher matcher(neurons, search);
    encode(
        [&](std::uint32_t key, unsigned) {
          float X[5];
          BlockVector(WindowLevels(key), X);
          return matcher.Match(X);
        },
        true);
  }
}

}  // namespace

std::vector<std::uint16_t> EncodeBlockRows(const GreyPicture& picture,
                                           std::span<const Neuron> neurons, int first_row,
                                           int end_row, int threads, SearchFunction search,
                                           Matching match) {
  std::vector<std::uint16_t> index(static_cast<std::size_t>(BlocksAcross(picture.width)) *
                                   static_cast<std::size_t>(std::max(0, end_row - first_row)));
  EncodeRowsInto(picture, neurons, first_row, end_row, threads, search, match, index);
  return index;
}

void EncodeInto(const GreyPicture& picture, std::span<const Neuron> neurons,
                std::span<std::uint16_t> out, int threads, Matching match) {
  EncodeRowsInto(picture, neurons, 0, BlocksAcross(picture.height), threads, nullptr, match, out);
}

std::vector<std::uint16_t> Encode(const GreyPicture& picture, std::span<const Neuron> neurons,
                                  int threads, SearchFunction search, Matching match) {
  return EncodeBlockRows(picture, neurons, 0, BlocksAcross(picture.height), threads, search, match);
}

std::vector<std::uint8_t> Decode(std::span<const Neuron> neurons,
                                 std::span<const std::uint16_t> index, int width, int height) {
  const std::vector<std::array<std::uint8_t, 4>> block = NeuronLevels(neurons);
  const int across = BlocksAcross(width);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::size_t b = static_cast<std::size_t>(y / 2) * static_cast<std::size_t>(across) +
                            static_cast<std::size_t>(x / 2);
      out[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
          static_cast<std::size_t>(x)] =
          block[index[b]][static_cast<std::size_t>((y % 2) * 2 + x % 2)];
    }
  }
  return out;
}

FigureSums::FigureSums(std::span<const Neuron> neurons)
    : levels_(NeuronLevels(neurons)), histogram_(neurons.size(), 0) {}

void FigureSums::Add(const GreyPicture& picture, int first_row,
                     std::span<const std::uint16_t> index) {
  const int across = BlocksAcross(picture.width);
  const auto width = static_cast<std::size_t>(picture.width);
  const bool with8 = !picture.grey8.empty();
  for (std::size_t b = 0; b < index.size(); ++b) {
    const std::uint16_t k = index[b];
    ++histogram_[k];
    const int bx = static_cast<int>(b % static_cast<std::size_t>(across));
    const int by = first_row + static_cast<int>(b / static_cast<std::size_t>(across));
    const unsigned inside = BlockInside(picture.width, picture.height, bx, by);
    for (int i = 0; i < 4; ++i) {
      if (!(inside >> i & 1)) continue;
      const int x = 2 * bx + i % 2, y = 2 * by + i / 2;
      const std::size_t at = static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x);
      const int v = levels_[k][static_cast<std::size_t>(i)];
      const double d = static_cast<double>(picture.level[at]) - v;
      sum_ += d * d;
      if (with8) {
        const double d8 = static_cast<double>(picture.grey8[at]) - DacTo8Bit(v);
        sum8_ += d8 * d8;
      }
      pixels_ += 1;
    }
  }
  blocks_ += static_cast<long long>(index.size());
}

void FigureSums::AddLevels(const GreyPicture& picture, int first_row,
                           std::span<const std::uint16_t> index,
                           std::span<const std::uint8_t> levels) {
  AddPixels(picture, first_row, index, levels, /*eight_bit=*/false);
}

void FigureSums::AddGrey8(const GreyPicture& picture, int first_row,
                          std::span<const std::uint16_t> index,
                          std::span<const std::uint8_t> shown) {
  AddPixels(picture, first_row, index, shown, /*eight_bit=*/true);
}

void FigureSums::AddPixels(const GreyPicture& picture, int first_row,
                           std::span<const std::uint16_t> index,
                           std::span<const std::uint8_t> values, bool eight_bit) {
  for (const std::uint16_t k : index) ++histogram_[k];
  blocks_ += static_cast<long long>(index.size());
  const auto width = static_cast<std::size_t>(picture.width);
  const std::size_t start = 2 * static_cast<std::size_t>(first_row) * width;
  const bool with8 = !picture.grey8.empty();
  for (std::size_t i = 0; i < values.size(); ++i) {
    const int level = eight_bit ? values[i] >> 2 : values[i];
    const int shown = eight_bit ? values[i] : DacTo8Bit(values[i]);
    const double d = static_cast<double>(picture.level[start + i]) - level;
    sum_ += d * d;
    if (with8) {
      const double d8 = static_cast<double>(picture.grey8[start + i]) - shown;
      sum8_ += d8 * d8;
    }
  }
  pixels_ += static_cast<double>(values.size());
}

void FigureSums::Merge(const FigureSums& other) {
  for (std::size_t k = 0; k < histogram_.size() && k < other.histogram_.size(); ++k)
    histogram_[k] += other.histogram_[k];
  blocks_ += other.blocks_;
  pixels_ += other.pixels_;
  sum_ += other.sum_;
  sum8_ += other.sum8_;
  similarity_.Merge(other.similarity_);
}

Figures FigureSums::Result() const {
  Figures f;
  f.neurons = static_cast<int>(histogram_.size());
  f.blocks = blocks_;
  for (long long c : histogram_) f.used += c > 0;
  f.mse = sum_ / pixels_;
  f.psnr = Psnr(f.mse, 63.0);
  f.psnr8 = Psnr(sum8_ / pixels_, 255.0);
  f.bpp_fixed = std::ceil(std::log2(static_cast<double>(f.neurons))) / 4;
  f.bpp_entropy = Entropy(histogram_, static_cast<double>(f.blocks)) / 4;
  const Similarity similarity = similarity_.Result();
  f.ssim = similarity.ssim;
  f.ms_ssim = similarity.ms_ssim;
  return f;
}

void ReconstructRow(const std::vector<std::array<std::uint8_t, 4>>& levels,
                    const std::uint16_t* blocks, int width, int y, std::uint8_t* out) {
  for (int x = 0; x < width; ++x) {
    out[x] = DacTo8Bit(levels[blocks[x / 2]][static_cast<std::size_t>((y % 2) * 2 + x % 2)]);
  }
}

Status IndexPastCodebook(std::span<const std::uint16_t> index, std::size_t neurons) {
  for (std::uint16_t i : index) {
    if (i >= neurons) {
      return Status::BadArgument("index " + std::to_string(i) + " past the codebook's " +
                                 std::to_string(neurons) + " neurons");
    }
  }
  return {};
}

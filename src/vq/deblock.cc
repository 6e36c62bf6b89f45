#include "vq/deblock.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "block/block.h"
#include "codebook/search.h"
#include "platform/dac.h"
#include "platform/parallel.h"
#include "vq/row_bands.h"
#include "vq/vq.h"

namespace {

struct Strength {
  int step;   // the largest step across an edge that is smoothed
  int inner;  // the largest step inside either block beside it
};

constexpr Strength kStrengths[kDeblockStrengths] = {{2, 2}, {3, 2},  {4, 2}, {6, 3},
                                                    {8, 4}, {12, 6}, {16, 8}};

// How far p0 moves towards q0 (and q0 back towards p0) across an edge
// p1 p0 | q0 q1: a quarter of the step, rounded half up, when the edge is
// smooth; 0 otherwise. Never more than half the step, so both stay
// between p0 and q0.
__attribute__((always_inline)) inline int Smoothing(int p1, int p0, int q0, int q1, Strength s) {
  const int d = q0 - p0;
  const int step = d < 0 ? -d : d;
  const int left = p1 - p0, right = q1 - q0;
  const bool smooth = step <= s.step && left <= s.inner && -left <= s.inner && right <= s.inner &&
                      -right <= s.inner;
  const int m = smooth ? (step + 2) >> 2 : 0;
  return d < 0 ? -m : m;
}

// The vertical edges of one row of `width` levels: the edge before each
// even column c > 0, its q1 the pixel after c (c itself at the last
// column). Every edge's decision is taken on the row as it came.
__attribute__((always_inline)) inline void FilterRow(std::uint8_t* x, int width, Strength s,
                                                     std::vector<std::int8_t>* deltas) {
  const int edges = (width - 1) / 2;
  if (edges <= 0) return;
  deltas->resize(static_cast<std::size_t>(edges));
  std::int8_t* delta = deltas->data();
  // The edges with a pixel after c, then (an odd width) the last.
  const int whole = width % 2 == 0 ? edges : edges - 1;
  for (int i = 0; i < whole; ++i) {
    delta[i] =
        static_cast<std::int8_t>(Smoothing(x[2 * i], x[2 * i + 1], x[2 * i + 2], x[2 * i + 3], s));
  }
  if (whole < edges) {
    const int c = width - 1;
    delta[whole] = static_cast<std::int8_t>(Smoothing(x[c - 2], x[c - 1], x[c], x[c], s));
  }
  for (int i = 0; i < edges; ++i) {
    x[2 * i + 1] = static_cast<std::uint8_t>(x[2 * i + 1] + delta[i]);
    x[2 * i + 2] = static_cast<std::uint8_t>(x[2 * i + 2] - delta[i]);
  }
}

// The whole filter over `rows` rows of `width` levels held together, in
// place, on one thread: every row's vertical edges, then the horizontal
// edges before each even row r > 0, each decided on the rows the first
// step left (p1 is row r - 2 as it was before edge r - 2 moved it; q1 is
// row r + 1, or r itself at the last row). Loops the compiler turns into
// vector code, compiled twice: for any x86-64, and for AVX2, chosen once
// by the CPU (the same levels either way).
__attribute__((always_inline)) inline void FilterRowsBody(std::uint8_t* level, int width, int rows,
                                                          Strength s) {
  std::vector<std::int8_t> deltas;
  const auto w = static_cast<std::size_t>(width);
  for (int y = 0; y < rows; ++y)
    FilterRow(level + w * static_cast<std::size_t>(y), width, s, &deltas);
  if (rows < 3) return;
  std::vector<std::uint8_t> before(level, level + w);  // row r - 2 before it moved
  for (int r = 2; r < rows; r += 2) {
    std::uint8_t* p0 = level + w * static_cast<std::size_t>(r - 1);
    std::uint8_t* q0 = p0 + w;
    const std::uint8_t* q1 = r + 1 < rows ? q0 + w : q0;
    std::uint8_t* p1 = before.data();
    for (std::size_t x = 0; x < w; ++x) {
      const int a = p0[x], b = q0[x];
      const int delta = Smoothing(p1[x], a, b, q1[x], s);
      p1[x] = static_cast<std::uint8_t>(b);
      p0[x] = static_cast<std::uint8_t>(a + delta);
      q0[x] = static_cast<std::uint8_t>(b - delta);
    }
  }
}

void FilterRowsPlain(std::uint8_t* level, int width, int rows, Strength s) {
  FilterRowsBody(level, width, rows, s);
}

#if CBGEN_HAVE_AVX2
__attribute__((target("avx2"))) void FilterRowsAvx2(std::uint8_t* level, int width, int rows,
                                                    Strength s) {
  FilterRowsBody(level, width, rows, s);
}
#endif

void FilterRows(std::uint8_t* level, int width, int rows, Strength s) {
#if CBGEN_HAVE_AVX2
  using FilterRowsFunction = void (*)(std::uint8_t*, int, int, Strength);
  static const FilterRowsFunction chosen = Avx2Available() ? FilterRowsAvx2 : FilterRowsPlain;
  chosen(level, width, rows, s);
#else
  FilterRowsPlain(level, width, rows, s);
#endif
}

// The bands of kDeblockBandRows rows and the rows each is filtered with:
// band b's own rows [first, end) and two more on either side where the
// picture has them. The filter changes a row only from the rows at most
// two above and two below it, and bands start at even rows, so FilterRows
// over [first - 2, end + 2) gives exactly the band's own rows of the whole
// picture's filter (README.md).
using Band = RowBand;

Band BandOf(std::size_t b, int height) { return RowBandOf(b, height, kDeblockBandRows, 2); }

std::size_t BandCount(int height) { return RowBandCount(height, kDeblockBandRows); }

}  // namespace

void Deblock(std::span<std::uint8_t> levels, int width, int height, int strength, int threads) {
  if (strength <= 0 || strength > kDeblockStrengths || width < 1 || height < 1) return;
  const Strength s = kStrengths[strength - 1];
  const auto w = static_cast<std::size_t>(width);
  const std::size_t bands = BandCount(height);
  if (bands == 1) {
    FilterRows(levels.data(), width, height, s);
    return;
  }
  FilterBandsInPlace(levels, width, height, kDeblockBandRows, 2, threads,
                     [&](std::vector<std::uint8_t>& rows, const Band& band, std::uint8_t* own) {
                       FilterRows(rows.data(), width, band.bottom - band.top, s);
                       std::memcpy(
                           own, rows.data() + w * static_cast<std::size_t>(band.first - band.top),
                           w * static_cast<std::size_t>(band.end - band.first));
                     });
}

namespace {

// The reconstruction's rows [band.top, band.bottom), width levels each.
std::vector<std::uint8_t> DecodeRows(const std::vector<std::array<std::uint8_t, 4>>& block,
                                     std::span<const std::uint16_t> index, int width,
                                     const Band& band) {
  const auto w = static_cast<std::size_t>(width);
  const auto across = static_cast<std::size_t>(BlocksAcross(width));
  std::vector<std::uint8_t> decoded(w * static_cast<std::size_t>(band.bottom - band.top));
  for (int y = band.top; y < band.bottom; ++y) {
    std::uint8_t* out = decoded.data() + w * static_cast<std::size_t>(y - band.top);
    const std::uint16_t* blocks = index.data() + across * static_cast<std::size_t>(y / 2);
    const std::size_t half = static_cast<std::size_t>(y % 2) * 2;
    // A block's two levels of the row at a time, then an odd width's last.
    const std::size_t pairs = w / 2;
    for (std::size_t b = 0; b < pairs; ++b) {
      const std::array<std::uint8_t, 4>& levels = block[blocks[b]];
      out[2 * b] = levels[half];
      out[2 * b + 1] = levels[half + 1];
    }
    if (w % 2 != 0) out[w - 1] = block[blocks[pairs]][half];
  }
  return decoded;
}

}  // namespace

void DeblockedRows(const std::vector<std::array<std::uint8_t, 4>>& block,
                   std::span<const std::uint16_t> index, int width, int height, int first, int end,
                   int strength, std::vector<std::uint8_t>* out) {
  Band band{std::max(0, first - 2), first, end, std::min(height, end + 2)};
  std::vector<std::uint8_t> rows = DecodeRows(block, index, width, band);
  if (strength > 0 && strength <= kDeblockStrengths)
    FilterRows(rows.data(), width, band.bottom - band.top, kStrengths[strength - 1]);
  const auto w = static_cast<std::size_t>(width);
  const auto above = static_cast<std::ptrdiff_t>(w * static_cast<std::size_t>(first - band.top));
  out->assign(rows.begin() + above,
              rows.begin() + above +
                  static_cast<std::ptrdiff_t>(w * static_cast<std::size_t>(end - first)));
}

std::vector<std::uint8_t> DeblockedGrey8(std::span<const Neuron> W,
                                         std::span<const std::uint16_t> index, int width,
                                         int height, int strength, int threads) {
  // Each band decoded, filtered and shown on its own thread, from its own
  // block rows and those beside it: DeblockedRows's rows are Deblock's.
  const std::vector<std::array<std::uint8_t, 4>> block = NeuronLevels(W);
  const auto w = static_cast<std::size_t>(std::max(width, 0));
  std::vector<std::uint8_t> shown(w * static_cast<std::size_t>(std::max(height, 0)));
  if (shown.empty()) return shown;
  ParallelFor(BandCount(height), threads, [&](std::size_t b) {
    const Band band = BandOf(b, height);
    std::vector<std::uint8_t> rows;
    DeblockedRows(block, index, width, height, band.first, band.end, strength, &rows);
    std::uint8_t* own = shown.data() + w * static_cast<std::size_t>(band.first);
    const std::uint8_t* level = rows.data();
    const std::size_t count = rows.size();
    for (std::size_t i = 0; i < count; ++i) own[i] = DacTo8Bit(level[i]);
  });
  return shown;
}

int ChooseDeblock(const GreyPicture& picture, std::span<const Neuron> W,
                  std::span<const std::uint16_t> index, int threads) {
  const int width = picture.width, height = picture.height;
  if (width < 1 || height < 1) return 0;
  const std::vector<std::array<std::uint8_t, 4>> block = NeuronLevels(W);
  const auto w = static_cast<std::size_t>(width);
  const std::size_t bands = BandCount(height);
  // Each band's squared errors for each strength, added in band order.
  std::vector<std::array<std::uint64_t, kDeblockStrengths + 1>> errors(bands);
  ParallelFor(bands, threads, [&](std::size_t b) {
    const Band band = BandOf(b, height);
    const int rows = band.bottom - band.top;
    const std::vector<std::uint8_t> decoded = DecodeRows(block, index, width, band);
    const std::size_t above = w * static_cast<std::size_t>(band.first - band.top);
    const std::size_t own_bytes = w * static_cast<std::size_t>(band.end - band.first);
    const std::uint8_t* level = picture.level.data() + w * static_cast<std::size_t>(band.first);
    std::vector<std::uint8_t> filtered;
    for (int strength = 0; strength <= kDeblockStrengths; ++strength) {
      filtered = decoded;
      if (strength > 0) FilterRows(filtered.data(), width, rows, kStrengths[strength - 1]);
      std::uint64_t sum = 0;
      for (std::size_t i = 0; i < own_bytes; ++i) {
        const int e = filtered[above + i] - level[i];
        sum += static_cast<std::uint64_t>(e * e);
      }
      errors[b][static_cast<std::size_t>(strength)] = sum;
    }
  });
  int best = 0;
  std::uint64_t least = 0;
  for (int strength = 0; strength <= kDeblockStrengths; ++strength) {
    std::uint64_t sum = 0;
    for (const auto& e : errors) sum += e[static_cast<std::size_t>(strength)];
    if (strength == 0 || sum < least) {
      best = strength;
      least = sum;
    }
  }
  return best;
}

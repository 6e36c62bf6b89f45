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
  std::uint8_t step;   // the largest step across an edge that is smoothed
  std::uint8_t inner;  // the largest step inside either block beside it
};

constexpr Strength kStrengths[kDeblockStrengths] = {{2, 2}, {3, 2},  {4, 2}, {6, 3},
                                                    {8, 4}, {12, 6}, {16, 8}};

// How far p0 moves towards q0 (and q0 back towards p0) across an edge
// p1 p0 | q0 q1: a quarter of the step, rounded half up, when the edge is
// smooth; 0 otherwise. Never more than half the step, so both stay
// between p0 and q0. Held in 8 bits, the move's sign as p0's change
// modulo 256, so that the loops below run 32 pixels a vector.
__attribute__((always_inline)) inline std::uint8_t Smoothing(std::uint8_t p1, std::uint8_t p0,
                                                             std::uint8_t q0, std::uint8_t q1,
                                                             Strength s) {
  const auto step = static_cast<std::uint8_t>(std::max(p0, q0) - std::min(p0, q0));
  const auto left = static_cast<std::uint8_t>(std::max(p1, p0) - std::min(p1, p0));
  const auto right = static_cast<std::uint8_t>(std::max(q1, q0) - std::min(q1, q0));
  const bool smooth = step <= s.step && left <= s.inner && right <= s.inner;
  // Past 16 the edge is never smooth, so the sum's wrap at 254 is dropped.
  const std::uint8_t m = smooth ? static_cast<std::uint8_t>((step + 2) >> 2) : std::uint8_t{0};
  return q0 > p0 ? m : static_cast<std::uint8_t>(-m);  // at q0 == p0, m is 0
}

// The vertical edges of one row of `width` levels, from `in` into `out`
// (the same row or another): the edge before each even column c > 0, its
// q1 the pixel after c (c itself at the last column). Every edge's
// decision is taken on the row as it came. `move` holds width + 1 bytes,
// `odd` as many, 0xFF at the odd columns and 0 at the even ones. Each
// pixel j is taken as an edge's p0 (the even ones' moves then dropped), so
// that the loops read whole vectors, not every other pixel.
__attribute__((always_inline)) inline void FilterRow(const std::uint8_t* in, std::uint8_t* out,
                                                     int width, Strength s, std::uint8_t* move,
                                                     const std::uint8_t* odd) {
  const int edges = (width - 1) / 2;
  if (edges <= 0) {
    if (out != in) std::memcpy(out, in, static_cast<std::size_t>(width));
    return;
  }
  const int last = 2 * edges - 1;  // the last edge's p0
  // The pixels with a pixel two after them, then (an odd width) the last
  // edge's p0, whose q1 is its q0.
  const int whole = std::min(last, width - 3);
  move[0] = 0;
  for (int j = 1; j <= whole; ++j) {
    const std::uint8_t m = Smoothing(in[j - 1], in[j], in[j + 1], in[j + 2], s);
    move[j] = m & odd[j];
  }
  if (whole < last) move[last] = Smoothing(in[last - 1], in[last], in[last + 1], in[last + 1], s);
  move[last + 1] = 0;
  out[0] = in[0];
  // p0 (odd j) moves by its own edge's move, q0 (even j) back by the one before.
  for (int j = 1; j <= last + 1; ++j)
    out[j] = static_cast<std::uint8_t>(in[j] + move[j] - move[j - 1]);
  for (int j = last + 2; j < width; ++j) out[j] = in[j];
}

// The whole filter over `rows` rows of `width` levels held together, from
// `in` into `out` (the same rows, or as many elsewhere), on one thread:
// every row's vertical edges, then the horizontal edges before each even
// row r > 0, each decided on the rows the first step left (p1 is row
// r - 2 as it was before edge r - 2 moved it; q1 is row r + 1, or r itself
// at the last row). Loops the compiler turns into vector code, compiled
// twice: for any x86-64, and for AVX2, chosen once by the CPU (the same
// levels either way).
__attribute__((always_inline)) inline void FilterRowsBody(const std::uint8_t* in, std::uint8_t* out,
                                                          int width, int rows, Strength s) {
  const auto w = static_cast<std::size_t>(width);
  std::vector<std::uint8_t> move(w + 1), odd(w + 1);
  for (std::size_t x = 1; x < odd.size(); x += 2) odd[x] = 0xFF;
  for (int y = 0; y < rows; ++y) {
    const std::size_t at = w * static_cast<std::size_t>(y);
    FilterRow(in + at, out + at, width, s, move.data(), odd.data());
  }
  if (rows < 3) return;
  std::vector<std::uint8_t> before(out, out + w);  // row r - 2 before it moved
  for (int r = 2; r < rows; r += 2) {
    std::uint8_t* p0 = out + w * static_cast<std::size_t>(r - 1);
    std::uint8_t* q0 = p0 + w;
    const std::uint8_t* q1 = r + 1 < rows ? q0 + w : q0;
    std::uint8_t* p1 = before.data();
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint8_t a = p0[x], b = q0[x];
      const std::uint8_t m = Smoothing(p1[x], a, b, q1[x], s);
      p1[x] = b;
      p0[x] = static_cast<std::uint8_t>(a + m);
      q0[x] = static_cast<std::uint8_t>(b - m);
    }
  }
}

// The squared differences of n levels of a and b, summed.
__attribute__((always_inline)) inline std::uint64_t SquaredErrorBody(const std::uint8_t* a,
                                                                     const std::uint8_t* b,
                                                                     std::size_t n) {
  // 65,536 differences of at most 255 squared stay below 2^32.
  constexpr std::size_t kRun = 65536;
  std::uint64_t total = 0;
  for (std::size_t start = 0; start < n; start += kRun) {
    const std::size_t end = std::min(n, start + kRun);
    std::uint32_t sum = 0;
    for (std::size_t i = start; i < end; ++i) {
      const int e = a[i] - b[i];
      sum += static_cast<std::uint32_t>(e * e);
    }
    total += sum;
  }
  return total;
}

// One band's squared errors for every strength (errors[0]: unfiltered):
// `decoded` its rows [top, bottom) of the reconstruction, `filtered` room
// for as many, the errors over its own `own_bytes` from `above` on
// against `level`.
__attribute__((always_inline)) inline void BandErrorsBody(
    const std::uint8_t* decoded, std::uint8_t* filtered, int width, int rows, std::size_t above,
    std::size_t own_bytes, const std::uint8_t* level,
    std::array<std::uint64_t, kDeblockStrengths + 1>* errors) {
  (*errors)[0] = SquaredErrorBody(decoded + above, level, own_bytes);
  for (int strength = 1; strength <= kDeblockStrengths; ++strength) {
    FilterRowsBody(decoded, filtered, width, rows, kStrengths[strength - 1]);
    (*errors)[static_cast<std::size_t>(strength)] =
        SquaredErrorBody(filtered + above, level, own_bytes);
  }
}

void FilterRowsPlain(const std::uint8_t* in, std::uint8_t* out, int width, int rows, Strength s) {
  FilterRowsBody(in, out, width, rows, s);
}

void BandErrorsPlain(const std::uint8_t* decoded, std::uint8_t* filtered, int width, int rows,
                     std::size_t above, std::size_t own_bytes, const std::uint8_t* level,
                     std::array<std::uint64_t, kDeblockStrengths + 1>* errors) {
  BandErrorsBody(decoded, filtered, width, rows, above, own_bytes, level, errors);
}

#if CBGEN_HAVE_AVX2
__attribute__((target("avx2"))) void FilterRowsAvx2(const std::uint8_t* in, std::uint8_t* out,
                                                    int width, int rows, Strength s) {
  FilterRowsBody(in, out, width, rows, s);
}

__attribute__((target("avx2"))) void BandErrorsAvx2(
    const std::uint8_t* decoded, std::uint8_t* filtered, int width, int rows, std::size_t above,
    std::size_t own_bytes, const std::uint8_t* level,
    std::array<std::uint64_t, kDeblockStrengths + 1>* errors) {
  BandErrorsBody(decoded, filtered, width, rows, above, own_bytes, level, errors);
}
#endif

// The filter in place.
void FilterRows(std::uint8_t* level, int width, int rows, Strength s) {
#if CBGEN_HAVE_AVX2
  using FilterRowsFunction = void (*)(const std::uint8_t*, std::uint8_t*, int, int, Strength);
  static const FilterRowsFunction chosen = Avx2Available() ? FilterRowsAvx2 : FilterRowsPlain;
  chosen(level, level, width, rows, s);
#else
  FilterRowsPlain(level, level, width, rows, s);
#endif
}

void BandErrors(const std::uint8_t* decoded, std::uint8_t* filtered, int width, int rows,
                std::size_t above, std::size_t own_bytes, const std::uint8_t* level,
                std::array<std::uint64_t, kDeblockStrengths + 1>* errors) {
#if CBGEN_HAVE_AVX2
  using BandErrorsFunction =
      void (*)(const std::uint8_t*, std::uint8_t*, int, int, std::size_t, std::size_t,
               const std::uint8_t*, std::array<std::uint64_t, kDeblockStrengths + 1>*);
  static const BandErrorsFunction chosen = Avx2Available() ? BandErrorsAvx2 : BandErrorsPlain;
  chosen(decoded, filtered, width, rows, above, own_bytes, level, errors);
#else
  BandErrorsPlain(decoded, filtered, width, rows, above, own_bytes, level, errors);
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
    std::vector<std::uint8_t> filtered(decoded.size());
    BandErrors(decoded.data(), filtered.data(), width, rows, above, own_bytes, level, &errors[b]);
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

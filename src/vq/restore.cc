/*
 * Filters an 8-bit picture by integer weights on neighbour differences, codes those weights as a
 * compact bit block, and fits them to an original picture. Filtering runs band by band: each row
 * is copied with its margins into a scratch buffer, then filtered from there, so no output is read
 * back as input. ChooseRestore ties the parts together: RestoreFitEquations gathers sums,
 * SolveRestore turns them into weights, RestoredError measures the result, and RestoreBlockBytes
 * prices it. The fit and the filter share PaddedRows and the same phase numbering, so the weights
 * are fitted on the very differences they will multiply.
 */
#include "vq/restore.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "codebook/search.h"
#include "platform/little_endian.h"
#include "platform/parallel.h"
#include "vq/row_bands.h"

namespace {

constexpr int kPad = kRestoreMargin;  // the farthest a tap reaches across

// Row y's five rows y - 2 .. y + 2 (each the nearest row of [top,
// bottom), `rows` holding those rows), each padded by kPad pixels on either
// side with its edge pixel, as int16: rows[k] starts at scratch + k x
// (width + 2 kPad).
void PaddedRows(const std::uint8_t* rows, int top, int bottom, int width, int y,
                std::int16_t* scratch) {
  const auto w = static_cast<std::size_t>(width);
  const std::size_t stride = w + 2 * kPad;
  for (int k = 0; k < 2 * kPad + 1; ++k) {
    // Clamping to [top, bottom) repeats the edge row. With top = 0 and y = 0, k = 0 asks for row
    // -2 and gets row 0; inside a picture, a band's two margin rows keep the clamp from acting.
    const int r = std::clamp(y + k - kPad, top, bottom - 1);
    const std::uint8_t* src = rows + w * static_cast<std::size_t>(r - top);
    std::int16_t* row = scratch + stride * static_cast<std::size_t>(k);
    for (int i = 0; i < kPad; ++i) row[i] = src[0];
    for (std::size_t x = 0; x < w; ++x) row[kPad + x] = src[x];
    // Reads src[w - 1], so width must be at least 1; the entry points return early on anything
    // less.
    for (int i = 0; i < kPad; ++i) row[kPad + w + static_cast<std::size_t>(i)] = src[w - 1];
  }
}

// The whole picture taken as one band, whose edges are then the picture's own.
void PaddedRows(std::span<const std::uint8_t> in, int width, int height, int y,
                std::int16_t* scratch) {
  PaddedRows(in.data(), 0, height, width, y, scratch);
}

// Adding half of 256 before the shift rounds to the nearest, with halves going up: a sum of 128
// moves the pixel by 1, -128 by 0, and -129 by -1. The largest sum, 20 x 511 x 255 = 2606100, is
// far inside an int.
inline std::uint8_t Filtered(int v, int sum) {
  return static_cast<std::uint8_t>(
      std::clamp(v + ((sum + (1 << (kRestoreShift - 1))) >> kRestoreShift), 0, 255));
}

using Weights = std::array<std::int16_t, kRestoreTaps>;

// Row y of the filtered picture from its padded rows: `even` and `odd`
// the weights of the row's even and odd columns. The pixels go 16 at a
// time with the taps inside, a loop the compiler turns into vector code
// (compiled twice: for any x86-64, and for AVX2, chosen once by the
// CPU); the rest one by one.
__attribute__((always_inline)) inline void FilterRowBody(const std::int16_t* rows, int width,
                                                         const Weights& even, const Weights& odd,
                                                         std::uint8_t* out) {
  const std::size_t stride = static_cast<std::size_t>(width) + 2 * kPad;
  // The middle one of the five rows, past its left padding: centre[x] is the pixel being filtered.
  const std::int16_t* centre = rows + 2 * stride + kPad;
  constexpr int kLanes = 16;
  // Weights laid out by lane, even and odd columns alternating, so that the inner loop has no
  // branch on the column.
  std::array<std::array<std::int32_t, kLanes>, kRestoreTaps> pattern;
  std::array<const std::int16_t*, kRestoreTaps> tap;
  for (int t = 0; t < kRestoreTaps; ++t) {
    const auto i = static_cast<std::size_t>(t);
    for (int j = 0; j < kLanes; ++j)
      pattern[i][static_cast<std::size_t>(j)] = j % 2 == 0 ? even[i] : odd[i];
    // Each tap becomes a pointer that is indexed by the same x as the centre: (-1, 2) starts at
    // scratch row 1, two pixels right of that row's first real one. Since |dx| <= kPad, x + dx
    // stays within the padding at both ends.
    tap[i] = rows + stride * static_cast<std::size_t>(kRestoreShape[i].dy + kPad) + kPad +
             kRestoreShape[i].dx;
  }
  int x = 0;
  // x advances by an even 16, so lane j keeps the parity of column x + j and `pattern` fits every
  // group. A width of 33 takes two groups, leaving column 32 to the loop below.
  for (; x + kLanes <= width; x += kLanes) {
    std::array<std::int32_t, kLanes> sum{};
    for (std::size_t i = 0; i < kRestoreTaps; ++i) {
      const std::int16_t* s = tap[i] + x;
      const std::int16_t* c = centre + x;
      for (std::size_t j = 0; j < kLanes; ++j) sum[j] += pattern[i][j] * (s[j] - c[j]);
    }
    for (std::size_t j = 0; j < kLanes; ++j)
      out[static_cast<std::size_t>(x) + j] = Filtered(centre[x + static_cast<int>(j)], sum[j]);
  }
  // Must compute exactly what the lanes do, or a column's value would depend on the picture's
  // width.
  for (; x < width; ++x) {
    const auto& weight = x % 2 == 0 ? even : odd;
    int sum = 0;
    for (std::size_t i = 0; i < kRestoreTaps; ++i) sum += weight[i] * (tap[i][x] - centre[x]);
    out[x] = Filtered(centre[x], sum);
  }
}

void FilterRowPlain(const std::int16_t* rows, int width, const Weights& even, const Weights& odd,
                    std::uint8_t* out) {
  FilterRowBody(rows, width, even, odd, out);
}

#if CBGEN_HAVE_AVX2
// The forced inlining puts the shared body inside this function, where the target attribute
// applies to it. Call it only after Avx2Available has said yes: a CPU without AVX2 cannot run
// these instructions.
__attribute__((target("avx2"))) void FilterRowAvx2(const std::int16_t* rows, int width,
                                                   const Weights& even, const Weights& odd,
                                                   std::uint8_t* out) {
  FilterRowBody(rows, width, even, odd, out);
}
#endif

using FilterRowFunction = void (*)(const std::int16_t*, int, const Weights&, const Weights&,
                                   std::uint8_t*);

// The row filter this CPU runs: the same bytes either way (the
// differential tests hold both builds to the plain loops).
FilterRowFunction ChosenFilterRow() {
#if CBGEN_HAVE_AVX2
  // A function-local static is initialised once even when several threads arrive together, so
  // bands may call this at the same time.
  static const FilterRowFunction chosen = Avx2Available() ? FilterRowAvx2 : FilterRowPlain;
  return chosen;
#else
  return FilterRowPlain;
#endif
}

using Band = RowBand;

Band BandOf(std::size_t b, int height) { return RowBandOf(b, height, kRestoreBandRows, kPad); }

std::size_t BandCount(int height) { return RowBandCount(height, kRestoreBandRows); }

// The filtered rows [band.first, band.end) into `out`, from `rows`
// holding the picture's rows [band.top, band.bottom): the rows past them
// are the picture's past its edge, so the nearest inside is the
// picture's own nearest.
void FilterBand(const std::uint8_t* rows, const Band& band, int width, const RestoreFilter& filter,
                std::uint8_t* out) {
  const auto w = static_cast<std::size_t>(width);
  // One five-row buffer serves the whole band, since PaddedRows overwrites all of it for each row.
  std::vector<std::int16_t> scratch((w + 2 * kPad) * (2 * kPad + 1));
  const FilterRowFunction filter_row = ChosenFilterRow();
  for (int y = band.first; y < band.end; ++y) {
    PaddedRows(rows, band.top, band.bottom, width, y, scratch.data());
    // The phase comes from y in the picture, not from the row's place in the band, so a band may
    // start on an odd row. Odd rows use sets 2 and 3, even rows 0 and 1.
    const auto phase = static_cast<std::size_t>(y % 2) * 2;
    filter_row(scratch.data(), width, filter.weight[phase], filter.weight[phase + 1],
               out + w * static_cast<std::size_t>(y - band.first));
  }
}

}  // namespace

void Restore(std::span<std::uint8_t> picture, int width, int height, const RestoreFilter& filter,
             int threads) {
  // An empty picture has no edge pixel to replicate, so it must stop here.
  if (width < 1 || height < 1) return;
  FilterBandsInPlace(picture, width, height, kRestoreBandRows, kPad, threads,
                     [&](std::vector<std::uint8_t>& rows, const Band& band, std::uint8_t* own) {
                       // Reads come from `rows` and writes go to `own`, as FilterBand needs them
                       // apart.
                       FilterBand(rows.data(), band, width, filter, own);
                     });
}

// Runs on the calling thread. If `top` or `bottom` leaves out margin rows that the picture has,
// the nearest row given is repeated in their place and the result no longer matches Restore.
void RestoredRows(const std::uint8_t* rows, int top, int first, int end, int bottom, int width,
                  const RestoreFilter& filter, std::uint8_t* out) {
  if (width < 1 || first >= end) return;
  FilterBand(rows, Band{top, first, end, bottom}, width, filter, out);
}

// The block: README.md ("The restoration filter's block").
namespace {

constexpr std::size_t kBlockHead = 4;  // length (2), form (1), order (1)
constexpr int kForm = 0;               // kRestoreShape, one set for each phase
constexpr int kMostOrder = 9;          // 2^9 > 2 x kRestoreLimit + 1: beyond it no code is shorter

// Folds signed weights into unsigned ones with small magnitudes first: 0, -1, 1, -2, 2 become 0,
// 1, 2, 3, 4. Weights within the limit end at 1022, for +511.
unsigned ZigZag(int v) {
  return v >= 0 ? 2u * static_cast<unsigned>(v) : 2u * static_cast<unsigned>(-v) - 1;
}

// The Exp-Golomb code of u with order k: its bits.
int CodeBits(unsigned u, int k) {
  // For u = 5 and k = 1, n is 7 (binary 111), so `bits` is 2 and the length 4: one zero, then 111.
  // As n is at least 2^k, `bits` is never below k and the count of zeros never negative.
  const unsigned n = u + (1u << k);
  int bits = 0;
  while ((n >> bits) > 1) ++bits;
  return 2 * bits + 1 - k;  // bits - k zeros, then the bits + 1 of n
}

// Tries each order on all 80 weights and also hands back the bit total, which the block's length
// is worked out from.
int BestOrder(const RestoreFilter& filter, int* total) {
  int best = 0, least = 0;
  for (int k = 0; k <= kMostOrder; ++k) {
    int bits = 0;
    for (const auto& phase : filter.weight)
      for (const std::int16_t v : phase) bits += CodeBits(ZigZag(v), k);
    // Order 0 seeds the minimum; the strict comparison then gives ties to the lowest order.
    if (k == 0 || bits < least) {
      best = k;
      least = bits;
    }
  }
  *total = least;
  return best;
}

}  // namespace

std::size_t RestoreBlockBytes(const RestoreFilter& filter) {
  int bits = 0;
  BestOrder(filter, &bits);
  // Rounds the codes up to whole bytes. A filter of zeros takes 80 one-bit codes at order 0, so 10
  // bytes and the head's 4 make 14.
  return kBlockHead + static_cast<std::size_t>((bits + 7) / 8);
}

void AppendRestoreBlock(const RestoreFilter& filter, std::vector<std::uint8_t>* out) {
  int bits = 0;
  const int k = BestOrder(filter, &bits);
  // The length goes first and counts the head too, so it has to be known before any code is
  // written. Within the limit a code takes at most 19 bits at order 0, 190 bytes for all 80, so 16
  // bits are ample.
  PutFixed16(out, static_cast<std::uint16_t>(RestoreBlockBytes(filter)));
  out->push_back(static_cast<std::uint8_t>(kForm));
  out->push_back(static_cast<std::uint8_t>(k));
  std::uint8_t byte = 0;
  int used = 0;  // bits of `byte` filled, from the top
  // Packs bits from the high end of each byte, the order in which ReadRestoreBlock takes them out.
  const auto put = [&](unsigned bit) {
    byte = static_cast<std::uint8_t>(byte | bit << (7 - used));
    if (++used == 8) {
      out->push_back(byte);
      byte = 0;
      used = 0;
    }
  };
  for (const auto& phase : filter.weight) {
    for (const std::int16_t v : phase) {
      // The same code CodeBits measures, and the two must agree or the length written above would
      // be wrong. For v = -3 and k = 1, n = 5 + 2 = 7 and `top` is 2, which puts 0 and then 111.
      const unsigned n = ZigZag(v) + (1u << k);
      int top = 0;
      while ((n >> top) > 1) ++top;
      for (int i = k; i < top; ++i) put(0);
      for (int i = top; i >= 0; --i) put(n >> i & 1);
    }
  }
  // The unused low bits stay 0, and the reader insists on that.
  if (used > 0) out->push_back(byte);
}

// Decodes into a local filter and sets *filter and *length only once the whole block has passed,
// so on failure the caller's values are left as they were.
Status ReadRestoreBlock(std::span<const std::uint8_t> bytes, RestoreFilter* filter,
                        std::size_t* length) {
  if (bytes.size() < kBlockHead) {
    return Status::Damaged("torn: the restoration filter's block has " +
                           std::to_string(bytes.size()) + " of its " + std::to_string(kBlockHead) +
                           " first bytes");
  }
  const std::size_t size = DecodeFixed16(bytes.data());
  // More bytes than `size` are fine, since other data may follow the block; fewer mean it was cut
  // off.
  if (size < kBlockHead || size > bytes.size()) {
    return Status::Damaged(
        "torn: a restoration filter's block of " + std::to_string(size) + " bytes, " +
        (size < kBlockHead
             ? "shorter than its head"
             : "longer than the stream's " + std::to_string(bytes.size()) + " coded bytes"));
  }
  if (bytes[2] != kForm) {
    return Status::Damaged("damaged: a restoration filter of form " + std::to_string(bytes[2]) +
                           ", which this cbtool does not know");
  }
  const int k = bytes[3];
  // This bound also keeps the shifts below in range.
  if (k > kMostOrder) {
    return Status::Damaged("damaged: the restoration filter's code order " + std::to_string(k) +
                           " (at most " + std::to_string(kMostOrder) + ")");
  }
  // Limits reading to the block's own codes, so that a damaged code cannot run on into the data
  // after it.
  const std::span<const std::uint8_t> code = bytes.subspan(kBlockHead, size - kBlockHead);
  std::size_t at = 0;  // the next bit
  const std::size_t end = 8 * code.size();
  // Does not check for the end: each caller must first make sure that a bit is left.
  const auto bit = [&]() -> unsigned {
    const unsigned b = code[at / 8] >> (7 - at % 8) & 1;
    ++at;
    return b;
  };
  const std::string torn = "torn: the restoration filter's block ends inside its weights";
  RestoreFilter f;
  for (auto& phase : f.weight) {
    for (std::int16_t& v : phase) {
      int zeros = 0;
      while (true) {
        if (at == end) return Status::Damaged(torn);
        if (bit() != 0) break;
        // Stops long before n could overflow: with at most 16 zeros and an order of at most 9, n
        // has no more than 26 bits. Seventeen zeros would mean a value far beyond any weight
        // within the limit.
        if (++zeros > 16) {
          return Status::Damaged("damaged: a restoration filter's weight past +-" +
                                 std::to_string(kRestoreLimit));
        }
      }
      const int top = zeros + k;  // the bits of n below its leading one
      // One check covers all the `top` bits read by the loop below.
      if (end - at < static_cast<std::size_t>(top)) return Status::Damaged(torn);
      unsigned n = 1;
      for (int i = 0; i < top; ++i) n = n << 1 | bit();
      // Cannot wrap, since n has its leading one at bit `top`, which is at least k.
      const unsigned u = n - (1u << k);
      // Undoes ZigZag: odd values are negative, so 5 gives -(6 / 2) = -3, and 6 gives 3.
      const long value = u % 2 == 0 ? static_cast<long>(u / 2) : -static_cast<long>((u + 1) / 2);
      // Checked while still a long, as narrowing to 16 bits first could bring a bad value back
      // into range.
      if (value > kRestoreLimit || value < -kRestoreLimit) {
        return Status::Damaged("damaged: a restoration filter's weight of " +
                               std::to_string(value) + " (at most +-" +
                               std::to_string(kRestoreLimit) + ")");
      }
      v = static_cast<std::int16_t>(value);
    }
  }
  // Padding fills at most 7 bits, so a whole byte left over means the length does not match the
  // codes.
  if (end - at >= 8) {
    return Status::Damaged("damaged: " + std::to_string((end - at) / 8) +
                           " bytes past the restoration filter's weights");
  }
  while (at < end) {
    if (bit() != 0)
      return Status::Damaged("damaged: bits set past the restoration filter's weights");
  }
  *filter = f;
  *length = size;
  return {};
}

// The encoder's fit.
namespace {

// Columns a 32-bit sum of products of differences (each at most 255 x
// 255) takes before it is moved into 64 bits.
constexpr std::size_t kSumColumns = 16384;

// Sums in 32 bits for the vector code, moving to 64 bits at each block's end: 16384 x 65025 =
// 1065369600 still fits in an int32, while twice as many columns would come within a hair of its
// limit.
__attribute__((always_inline)) inline std::int64_t Dot(const std::int16_t* a, const std::int16_t* b,
                                                       std::size_t n) {
  std::int64_t total = 0;
  for (std::size_t start = 0; start < n; start += kSumColumns) {
    const std::size_t stop = std::min(n, start + kSumColumns);
    std::int32_t sum = 0;
    for (std::size_t m = start; m < stop; ++m) sum += static_cast<std::int32_t>(a[m]) * b[m];
    total += sum;
  }
  return total;
}

// Adds row y's pixels to its two phases' equations: loops the compiler
// turns into vector code, compiled twice as FilterRowBody is (integer
// sums, the same either way).
__attribute__((always_inline)) inline void AddRowBody(
    std::span<const std::uint8_t> original, std::span<const std::uint8_t> decoded, int width,
    int height, int y, std::vector<std::int16_t>* scratch, std::vector<std::int16_t>* columns,
    std::array<RestoreEquations, kRestorePhases>* normal) {
  const auto w = static_cast<std::size_t>(width);
  const std::size_t stride = w + 2 * kPad;
  // The size is the same for every row, so a band allocates its buffers at its first row and
  // reuses them after that.
  scratch->resize(stride * (2 * kPad + 1));
  PaddedRows(decoded, width, height, y, scratch->data());
  const std::int16_t* rows = scratch->data();
  const std::int16_t* centre = rows + 2 * stride + kPad;
  const std::uint8_t* x8 = original.data() + w * static_cast<std::size_t>(y);
  const std::size_t half = (w + 1) / 2;
  // Twenty columns of differences and one of errors, each `half` long. The even phase has the most
  // pixels, so its count serves as the stride for both.
  columns->resize(half * (kRestoreTaps + 1));
  // A picture one pixel wide has no odd column, and px < w skips that phase.
  for (std::size_t px = 0; px < 2 && px < w; ++px) {
    // The pixels of this column parity: for w = 7, four even and three odd.
    const std::size_t n = (w - px + 1) / 2;
    std::int16_t* d = columns->data();
    for (std::size_t i = 0; i < kRestoreTaps; ++i) {
      const std::int16_t* s = rows + stride * static_cast<std::size_t>(kRestoreShape[i].dy + kPad) +
                              kPad + kRestoreShape[i].dx;
      std::int16_t* di = d + half * i;
      for (std::size_t m = 0; m < n; ++m) {
        const std::size_t x = 2 * m + px;
        // Gathers every second pixel into a contiguous run for Dot; a difference lies within
        // +-255, so int16 holds it.
        di[m] = static_cast<std::int16_t>(s[x] - centre[x]);
      }
    }
    std::int16_t* e = d + half * kRestoreTaps;
    for (std::size_t m = 0; m < n; ++m) {
      const std::size_t x = 2 * m + px;
      e[m] = static_cast<std::int16_t>(x8[x] - centre[x]);
    }
    // The same numbering as FilterBand's `phase`; were they to differ, weights would be applied to
    // the wrong pixels.
    RestoreEquations& eq = (*normal)[static_cast<std::size_t>(y % 2) * 2 + px];
    std::size_t pair = 0;
    // Fills `dd` along the upper triangle, row by row. SolveRestore unpacks it by the same walk,
    // so the two loops must change together.
    for (std::size_t i = 0; i < kRestoreTaps; ++i) {
      for (std::size_t j = i; j < kRestoreTaps; ++j)
        eq.dd[pair++] += Dot(d + half * i, d + half * j, n);
      eq.de[i] += Dot(d + half * i, e, n);
    }
  }
}

using Equations = std::array<RestoreEquations, kRestorePhases>;

void AddRowPlain(std::span<const std::uint8_t> original, std::span<const std::uint8_t> decoded,
                 int width, int height, int y, std::vector<std::int16_t>* scratch,
                 std::vector<std::int16_t>* columns, Equations* normal) {
  AddRowBody(original, decoded, width, height, y, scratch, columns, normal);
}

#if CBGEN_HAVE_AVX2
__attribute__((target("avx2"))) void AddRowAvx2(std::span<const std::uint8_t> original,
                                                std::span<const std::uint8_t> decoded, int width,
                                                int height, int y,
                                                std::vector<std::int16_t>* scratch,
                                                std::vector<std::int16_t>* columns,
                                                Equations* normal) {
  AddRowBody(original, decoded, width, height, y, scratch, columns, normal);
}
#endif

void AddRow(std::span<const std::uint8_t> original, std::span<const std::uint8_t> decoded,
            int width, int height, int y, std::vector<std::int16_t>* scratch,
            std::vector<std::int16_t>* columns, Equations* normal) {
#if CBGEN_HAVE_AVX2
  using AddRowFunction =
      void (*)(std::span<const std::uint8_t>, std::span<const std::uint8_t>, int, int, int,
               std::vector<std::int16_t>*, std::vector<std::int16_t>*, Equations*);
  // Chosen once, as in ChosenFilterRow; every band's thread may call this.
  static const AddRowFunction chosen = Avx2Available() ? AddRowAvx2 : AddRowPlain;
  chosen(original, decoded, width, height, y, scratch, columns, normal);
#else
  AddRowPlain(original, decoded, width, height, y, scratch, columns, normal);
#endif
}

}  // namespace

// Solves the 20 x 20 symmetric system by Cholesky factoring and two substitutions. Each early
// return gives zero weights, which leave a pixel unchanged.
std::array<std::int16_t, kRestoreTaps> SolveRestore(const RestoreEquations& eq) {
  constexpr int n = kRestoreTaps;
  std::array<std::array<double, n>, n> a{};
  std::array<double, n> b{};
  std::size_t pair = 0;
  double trace = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = i; j < n; ++j) {
      const auto v = static_cast<double>(eq.dd[pair++]);
      a[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = v;
      a[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)] = v;
    }
    b[static_cast<std::size_t>(i)] = static_cast<double>(eq.de[static_cast<std::size_t>(i)]);
    trace += a[static_cast<std::size_t>(i)][static_cast<std::size_t>(i)];
  }
  std::array<std::int16_t, n> weight{};
  // The trace sums the squared differences, so it is 0 when the phase has no pixels or no pixel
  // differs from its neighbours.
  if (trace <= 0) return weight;
  // A little ridge keeps a flat region's equations from being singular.
  const double ridge = 1e-6 * trace / n;
  for (std::size_t i = 0; i < n; ++i) a[i][i] += ridge;
  // Cholesky: a = L L^T, in place in the lower triangle.
  for (std::size_t j = 0; j < n; ++j) {
    double diag = a[j][j];
    for (std::size_t k = 0; k < j; ++k) diag -= a[j][k] * a[j][k];
    // Written as a negation so that a NaN is caught as well as a pivot of zero or less, before the
    // square root and the division.
    if (!(diag > 0)) return weight;
    a[j][j] = std::sqrt(diag);
    for (std::size_t i = j + 1; i < n; ++i) {
      double v = a[i][j];
      for (std::size_t k = 0; k < j; ++k) v -= a[i][k] * a[j][k];
      a[i][j] = v / a[j][j];
    }
  }
  // Forward substitution: solves L z = b from the first row down.
  std::array<double, n> z{};
  for (std::size_t i = 0; i < n; ++i) {
    double v = b[i];
    for (std::size_t k = 0; k < i; ++k) v -= a[i][k] * z[k];
    z[i] = v / a[i][i];
  }
  // Back substitution with L^T, read as a[k][i] from the lower triangle. It overwrites z from the
  // last entry up, when each later entry is already final.
  for (std::size_t i = n; i-- > 0;) {
    double v = z[i];
    for (std::size_t k = i + 1; k < n; ++k) v -= a[k][i] * z[k];
    z[i] = v / a[i][i];
  }
  for (std::size_t i = 0; i < n; ++i) {
    // Turns real weights into 256ths: 0.5 becomes 128.
    const double scaled = std::round(z[i] * (1 << kRestoreShift));
    // The clamp must come before the cast, since converting a double out of int16's range is
    // undefined. A value that is not finite becomes 0.
    weight[i] = static_cast<std::int16_t>(std::clamp(
        std::isfinite(scaled) ? scaled : 0.0, -double{kRestoreLimit}, double{kRestoreLimit}));
  }
  return weight;
}

namespace {

// The squared error of `picture` against `original`, summed in bands.
std::uint64_t SquaredError(std::span<const std::uint8_t> original,
                           std::span<const std::uint8_t> picture, int threads) {
  const std::size_t chunks = ChunkCount(picture.size(), std::size_t{1} << 18);
  std::vector<std::uint64_t> sums(chunks);
  ParallelForChunks(
      picture.size(), threads,
      [&](std::size_t begin, std::size_t end) {
        std::uint64_t sum = 0;
        for (std::size_t i = begin; i < end; ++i) {
          const int e = original[i] - picture[i];
          sum += static_cast<std::uint64_t>(e * e);
        }
        // The chunk size is 2^18, so the shift gives the chunk's own slot and threads need no
        // lock. Change the size here, in ChunkCount and in the call together.
        sums[begin >> 18] = sum;
      },
      std::size_t{1} << 18);
  std::uint64_t total = 0;
  for (const std::uint64_t s : sums) total += s;
  return total;
}

// The squared error against `original` of `decoded` as Restore filters
// it, each band filtered into a buffer of its own.
std::uint64_t RestoredError(std::span<const std::uint8_t> original,
                            std::span<const std::uint8_t> decoded, int width, int height,
                            const RestoreFilter& filter, int threads) {
  const auto w = static_cast<std::size_t>(width);
  const std::size_t bands = BandCount(height);
  std::vector<std::uint64_t> sums(bands);
  ParallelFor(bands, threads, [&](std::size_t b) {
    const Band band = BandOf(b, height);
    std::vector<std::uint8_t> out(w * static_cast<std::size_t>(band.end - band.first));
    // The input starts at band.top, margin included, while the original is compared from
    // band.first, where the output starts.
    FilterBand(decoded.data() + w * static_cast<std::size_t>(band.top), band, width, filter,
               out.data());
    const std::uint8_t* x = original.data() + w * static_cast<std::size_t>(band.first);
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      const int e = x[i] - out[i];
      sum += static_cast<std::uint64_t>(e * e);
    }
    sums[b] = sum;
  });
  std::uint64_t total = 0;
  for (const std::uint64_t s : sums) total += s;
  return total;
}

}  // namespace

std::array<RestoreEquations, kRestorePhases> RestoreFitEquations(
    std::span<const std::uint8_t> original, std::span<const std::uint8_t> decoded, int width,
    int height, int step, int threads) {
  std::array<RestoreEquations, kRestorePhases> total{};
  if (width < 1 || height < 1) return total;
  // Keeps the modulo below from dividing by zero.
  step = std::max(1, step);
  const std::size_t bands = BandCount(height);
  // Each band adds into its own equations, so the threads share nothing while they run.
  std::vector<std::array<RestoreEquations, kRestorePhases>> partial(bands);
  ParallelFor(bands, threads, [&](std::size_t b) {
    std::vector<std::int16_t> scratch, columns;
    const int first = static_cast<int>(b) * kRestoreBandRows;
    const int end = std::min(height, first + kRestoreBandRows);
    for (int y = first; y < end; ++y) {
      // Rows are kept in pairs so that both row parities, and with them all the phases, are
      // sampled: step 2 takes rows 0, 1, 4, 5, 8, 9. Using the picture's y makes the choice
      // independent of the bands.
      if (y / 2 % step == 0)
        AddRow(original, decoded, width, height, y, &scratch, &columns, &partial[b]);
    }
  });
  for (const auto& band : partial) {
    for (std::size_t p = 0; p < kRestorePhases; ++p) {
      for (std::size_t i = 0; i < kRestorePairs; ++i) total[p].dd[i] += band[p].dd[i];
      for (std::size_t i = 0; i < kRestoreTaps; ++i) total[p].de[i] += band[p].de[i];
    }
  }
  return total;
}

std::optional<RestoreFilter> ChooseRestore(std::span<const std::uint8_t> original,
                                           std::span<const std::uint8_t> decoded, int width,
                                           int height, double lambda, int threads) {
  if (width < 1 || height < 1) return std::nullopt;
  const std::uint64_t pixels =
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  const std::array<RestoreEquations, kRestorePhases> equations =
      RestoreFitEquations(original, decoded, width, height, RestoreFitStep(pixels), threads);
  RestoreFilter filter;
  // Each pixel belongs to one phase, so the four fits are independent of each other.
  for (std::size_t p = 0; p < kRestorePhases; ++p) filter.weight[p] = SolveRestore(equations[p]);
  // A filter of zeros would change no pixel and still cost its block.
  if (filter == RestoreFilter{}) return std::nullopt;
  const std::uint64_t before = SquaredError(original, decoded, threads);
  // Measured on every pixel with the real integer filter, because the fit may have seen only some
  // rows and its weights were rounded and clamped afterwards.
  const std::uint64_t after = RestoredError(original, decoded, width, height, filter, threads);
  // Also guards the unsigned subtraction below, which would wrap if the error had grown.
  if (after >= before) return std::nullopt;
  const double bits = 8.0 * static_cast<double>(RestoreBlockBytes(filter));
  // A gain of 16000 counts as 1000. Against a block of 100 bytes, 800 bits, it pays at a lambda of
  // 1; at 1.25 the two sides are equal and no filter is sent.
  if (static_cast<double>(before - after) / 16 <= lambda * bits) return std::nullopt;
  return filter;
}

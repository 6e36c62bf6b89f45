// The restoration filter the decoder runs last, on the 8-bit
// reconstruction (after the block-edge filter, vq/deblock.h): each pixel
// moves by a weighted sum of its differences from 20 neighbours, the
// weights fitted by the encoder for the picture (least squares against
// its own 8-bit grey) and sent in the stream, one set for each of the
// four places a pixel can hold in its 2 x 2 block. Because it works on
// differences, a flat region stays as it is; it gains most where the
// codebook's 64 levels are coarser than the picture, finding the 8-bit
// values between them. Integer arithmetic only: the same bytes on every
// machine, build and thread count. README.md ("The restoration filter")
// gives the rule, its block in the stream, and what it gains.
#ifndef CBGEN_VQ_RESTORE_H_
#define CBGEN_VQ_RESTORE_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/status.h"

// A neighbour, as rows down and columns right of the pixel filtered.
struct RestoreTap {
  int dy, dx;
};

// The neighbours: every (dy, dx) with |dy|, |dx| <= 2 and |dy| + |dx| <=
// 3 but the pixel itself, row by row.
inline constexpr int kRestoreTaps = 20;
inline constexpr std::array<RestoreTap, kRestoreTaps> kRestoreShape = {{
    {-2, -1}, {-2, 0},  {-2, 1},                    //
    {-1, -2}, {-1, -1}, {-1, 0}, {-1, 1}, {-1, 2},  //
    {0, -2},  {0, -1},  {0, 1},  {0, 2},            //
    {1, -2},  {1, -1},  {1, 0},  {1, 1},  {1, 2},   //
    {2, -1},  {2, 0},   {2, 1},
}};

// The places in the 2 x 2 block: (y % 2) x 2 + x % 2.
inline constexpr int kRestorePhases = 4;

// Weights are integers over 2^kRestoreShift, each within +-kRestoreLimit.
inline constexpr int kRestoreShift = 8;
inline constexpr int kRestoreLimit = 511;

// The rows a thread filters at a time (but the last band).
inline constexpr int kRestoreBandRows = 64;

struct RestoreFilter {
  std::array<std::array<std::int16_t, kRestoreTaps>, kRestorePhases> weight{};
  bool operator==(const RestoreFilter&) const = default;
};

// Filters the width x height 8-bit picture (row by row) in place, each
// pixel from the picture as it came: pixel (x, y), phase p = (y % 2) x 2 + x % 2,
// level v and neighbours v_i (taken at the nearest pixel inside where the
// tap falls outside: edges replicated) becomes
//   clamp(v + ((sum_i weight[p][i] (v_i - v) + 2^(shift - 1)) >> shift), 0, 255)
// with >> rounding down (towards minus infinity). Bands of
// kRestoreBandRows rows are shared out over `threads` threads (0: the
// machine's cores), which changes no byte; beside the picture, a band's
// rows are held.
void Restore(std::span<std::uint8_t> picture, int width, int height, const RestoreFilter& filter,
             int threads = 0);

// The rows beside a row that its filtered value depends on, either way.
inline constexpr int kRestoreMargin = 2;

// Rows [first, end) of Restore's result into `out` ((end - first) x width
// bytes), from `rows`, the picture's rows [top, bottom) as they came:
// top = max(0, first - kRestoreMargin), bottom = min(height, end +
// kRestoreMargin) for the picture's height.
void RestoredRows(const std::uint8_t* rows, int top, int first, int end, int bottom, int width,
                  const RestoreFilter& filter, std::uint8_t* out);

// The filter's block in the stream (codec/index_stream.h), appended to
// *out: README.md gives its bytes.
void AppendRestoreBlock(const RestoreFilter& filter, std::vector<std::uint8_t>* out);
std::size_t RestoreBlockBytes(const RestoreFilter& filter);

// The block at the start of `bytes` (which may run on past it): the
// filter and the block's length. kDamaged, saying why, for a block torn
// (shorter than it says, or than its codes), of a form this build does
// not know, with a weight past +-kRestoreLimit, or with bits set past its
// last code.
Status ReadRestoreBlock(std::span<const std::uint8_t> bytes, RestoreFilter* filter,
                        std::size_t* length);

// The least-squares fit's normal equations for one phase: the upper
// triangle of sum d d^T (row by row: (0, 0), (0, 1), .. (0, 19), (1, 1),
// ..) and sum d e over its pixels, d the 20 differences v_i - v of the
// decoded picture, e the original minus the decoded pixel. Exact integers,
// so the same whatever the order they are added in.
inline constexpr int kRestorePairs = kRestoreTaps * (kRestoreTaps + 1) / 2;
struct RestoreEquations {
  std::array<std::int64_t, kRestorePairs> dd{};
  std::array<std::int64_t, kRestoreTaps> de{};
  bool operator==(const RestoreEquations&) const = default;
};

// ChooseRestore fits on every pixel of a picture of up to this many; of a
// larger one, on the pairs of rows 2k, 2k + 1 with k a multiple of
// RestoreFitStep (README.md: the subsample costs nothing measurable).
inline constexpr std::uint64_t kRestoreFitPixels = std::uint64_t{1} << 21;
inline int RestoreFitStep(std::uint64_t pixels) {
  return static_cast<int>((pixels + kRestoreFitPixels - 1) / kRestoreFitPixels);
}

// Each phase's equations over the rows ChooseRestore fits on with `step`
// (1: all), the rows' bands on `threads` threads.
std::array<RestoreEquations, kRestorePhases> RestoreFitEquations(
    std::span<const std::uint8_t> original, std::span<const std::uint8_t> decoded, int width,
    int height, int step, int threads = 0);

// The weights the equations give (solved in double), rounded to the
// nearest and held to +-kRestoreLimit; all 0 for equations with no pixels
// or none that can be solved.
std::array<std::int16_t, kRestoreTaps> SolveRestore(const RestoreEquations& equations);

// The filter compress sends for a picture whose 8-bit grey is `original`
// and whose decoded 8-bit reconstruction (block-edge filter included) is
// `decoded` (both width x height): the weights of least squared error
// (RestoreFitEquations and SolveRestore),
// kept when they lower the squared error by more than `lambda` x the
// block's bits x 16 (the rate-distortion choice's distortion is on the 64
// levels, a sixteenth of the 8-bit one); none otherwise. `threads` (0:
// the machine's cores) changes nothing but the time.
std::optional<RestoreFilter> ChooseRestore(std::span<const std::uint8_t> original,
                                           std::span<const std::uint8_t> decoded, int width,
                                           int height, double lambda, int threads = 0);

#endif  // CBGEN_VQ_RESTORE_H_

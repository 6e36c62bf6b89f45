// The limits cbtool and the Python module hold their inputs to, and the
// sizes the files allow, in one table: the checks, the help texts and the
// messages all take them from here (LimitRange, or the named constants
// below, which the table defines).
#ifndef CBGEN_PLATFORM_LIMITS_H_
#define CBGEN_PLATFORM_LIMITS_H_

#include <cstddef>
#include <cstdint>
#include <string>

enum class Limit {
  kAlfa,             // the learning rate
  kR0,               // the radius
  kTable,            // the trainer's table of neurons (cbgen's is the default)
  kCodebookNeurons,  // a codebook file's neurons (its count is 16-bit)
  kPixels,           // a picture's pixels, unless told otherwise (2^28, as an index map's bytes)
  kJobs,             // the threads a command may be asked for (0: the machine's cores)
  kIterations,       // refine's and the sweep's iterations
  kListCount,        // the values a list's FROM:TO:COUNT makes
  kQuality,          // a baseline JPEG's quality
  kSheetScale,       // a sheet's screen pixels per level pixel
  kSliceRows,        // an index stream's slice height in block rows (0: compress's choice)
};

// A limit's values: from `min` to `max`, both allowed; `fallback` when
// nothing is given (`min` where something must be); `name` as messages
// call it. Every value is a whole
// number or a float exactly held in a double.
struct LimitBounds {
  double min;
  double max;
  double fallback;
  const char* name;
};

constexpr LimitBounds LimitRange(Limit limit) {
  switch (limit) {
    case Limit::kAlfa:
      return {0, 1, 0, "alfa"};
    case Limit::kR0:
      return {0, 2, 0, "R0"};
    case Limit::kTable:
      return {2, 65536, 2400, "table"};
    case Limit::kCodebookNeurons:
      return {1, 65535, 1, "neurons"};
    case Limit::kPixels:
      return {1, 268435456, 268435456, "pixels"};
    case Limit::kJobs:
      return {0, 4096, 0, "jobs"};
    case Limit::kIterations:
      return {0, 100000, 20, "iterations"};
    case Limit::kListCount:
      return {2, 10000, 2, "count"};
    case Limit::kQuality:
      return {1, 100, 1, "quality"};
    case Limit::kSheetScale:
      return {1, 256, 8, "scale"};
    case Limit::kSliceRows:
      return {0, 1073741824, 0, "slice rows"};
  }
  return {0, 0, 0, ""};
}

// "MIN .. MAX", as the help texts and messages write a range.
std::string LimitRangeText(Limit limit);

// The table's values as the code holds them.
inline constexpr float kMaxAlfa = static_cast<float>(LimitRange(Limit::kAlfa).max);
inline constexpr float kMaxR0 = static_cast<float>(LimitRange(Limit::kR0).max);
inline constexpr int kMinTable = static_cast<int>(LimitRange(Limit::kTable).min);
inline constexpr int kMaxTable = static_cast<int>(LimitRange(Limit::kTable).max);
inline constexpr int kDefaultTable = static_cast<int>(LimitRange(Limit::kTable).fallback);
inline constexpr std::size_t kMaxCodebookNeurons =
    static_cast<std::size_t>(LimitRange(Limit::kCodebookNeurons).max);
inline constexpr std::uint64_t kDefaultMaxPixels =
    static_cast<std::uint64_t>(LimitRange(Limit::kPixels).fallback);
inline constexpr int kMaxIterations = static_cast<int>(LimitRange(Limit::kIterations).max);
inline constexpr int kDefaultIterations = static_cast<int>(LimitRange(Limit::kIterations).fallback);
inline constexpr int kMaxListCount = static_cast<int>(LimitRange(Limit::kListCount).max);
inline constexpr int kMinQuality = static_cast<int>(LimitRange(Limit::kQuality).min);
inline constexpr int kMaxQuality = static_cast<int>(LimitRange(Limit::kQuality).max);
inline constexpr int kDefaultSheetScale = static_cast<int>(LimitRange(Limit::kSheetScale).fallback);

#endif  // CBGEN_PLATFORM_LIMITS_H_

// The limits cbtool and the Python module hold their inputs to, in one
// table: the checks, the help texts and the messages all take them from
// here.
#ifndef CBGEN_PLATFORM_LIMITS_H_
#define CBGEN_PLATFORM_LIMITS_H_

#include <cstdint>

// The learning rate and the radius: alfa in [0, kMaxAlfa], R0 in
// [0, kMaxR0].
inline constexpr float kMaxAlfa = 1.0f;
inline constexpr float kMaxR0 = 2.0f;

// The trainer's table of neurons: from kMinTable to kMaxTable (a codebook
// file's count is 16-bit), kDefaultTable as cbgen has it.
inline constexpr int kMinTable = 2;
inline constexpr int kMaxTable = 65536;
inline constexpr int kDefaultTable = 2400;

// JPEG's qualities, as libjpeg-turbo takes them.
inline constexpr int kMinJpegQuality = 1;
inline constexpr int kMaxJpegQuality = 100;

// The most pixels a picture may have unless told otherwise (2^28, as for
// an index map's bytes).
inline constexpr std::uint64_t kDefaultMaxPixels = std::uint64_t{1} << 28;

// Threads a command may be asked for; refine's and the sweep's iterations;
// the values a sweep list's FROM:TO:COUNT makes.
inline constexpr int kMaxJobs = 4096;
inline constexpr int kMaxIterations = 100000;
inline constexpr int kMaxListCount = 10000;

#endif  // CBGEN_PLATFORM_LIMITS_H_

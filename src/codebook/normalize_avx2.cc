// Normaliza_X for eight windows at a time with AVX2. Only this file and
// search_avx2.cc are built for those units; NormalizeWindows decides.
//
// The operations are Normaliza_X's own, lane by lane: 32-bit integer sums
// of squares, the integer square root as the truncated double square root
// (exact for radicands below 2^19: README.md, "Normalising a row of
// windows"), the length as the double square root rounded to float, and
// each component as the double quotient rounded to float.
#include <immintrin.h>

#include "codebook/normalize.h"

namespace {

// Four int32 lanes to double, square-rooted, truncated back to int32.
__attribute__((target("avx2"))) inline __m128i SqrtTruncated(__m128i v) {
  return _mm256_cvttpd_epi32(_mm256_sqrt_pd(_mm256_cvtepi32_pd(v)));
}

}  // namespace

__attribute__((target("avx2"))) void NormalizeWindowsAvx2(const std::uint16_t* raw, int n,
                                                          float* X) {
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    // Components c of the eight windows, as int32 lanes.
    __m256i c[4];
    for (int j = 0; j < 4; ++j) {
      alignas(32) int lanes[8];
      for (int w = 0; w < 8; ++w) lanes[w] = raw[4 * (k + w) + j];
      c[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
    }
    __m256i sum_x = _mm256_mullo_epi32(c[0], c[0]);
    for (int j = 1; j < 4; ++j) sum_x = _mm256_add_epi32(sum_x, _mm256_mullo_epi32(c[j], c[j]));
    const __m256i radicand = _mm256_sub_epi32(_mm256_set1_epi32(512 * 512), sum_x);
    // A negative radicand gives 0, as in Normaliza_X.
    const __m256i clipped = _mm256_max_epi32(radicand, _mm256_setzero_si256());
    const __m256i augmented = _mm256_set_m128i(SqrtTruncated(_mm256_extracti128_si256(clipped, 1)),
                                               SqrtTruncated(_mm256_castsi256_si128(clipped)));
    const __m256i sum_coord = _mm256_add_epi32(sum_x, _mm256_mullo_epi32(augmented, augmented));
    // The length, in double, rounded to float, and back to double for the
    // divisions.
    const __m256d length_lo = _mm256_cvtps_pd(
        _mm256_cvtpd_ps(_mm256_sqrt_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(sum_coord)))));
    const __m256d length_hi = _mm256_cvtps_pd(_mm256_cvtpd_ps(
        _mm256_sqrt_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(sum_coord, 1)))));
    alignas(32) float out[5][8];
    const __m256i all[5] = {c[0], c[1], c[2], c[3], augmented};
    for (int j = 0; j < 5; ++j) {
      const __m128 lo = _mm256_cvtpd_ps(
          _mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(all[j])), length_lo));
      const __m128 hi = _mm256_cvtpd_ps(
          _mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(all[j], 1)), length_hi));
      _mm256_store_ps(out[j], _mm256_set_m128(hi, lo));
    }
    for (int w = 0; w < 8; ++w) {
      for (int j = 0; j < 5; ++j) X[5 * (k + w) + j] = out[j][w];
    }
  }
  NormalizeWindowsScalar(raw + 4 * k, n - k, X + 5 * k);
}

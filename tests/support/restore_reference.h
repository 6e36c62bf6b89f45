// The restoration filter (vq/restore.h) a pixel at a time, in plain
// loops: the yardstick of its fast path.
#ifndef CBGEN_TESTS_SUPPORT_RESTORE_REFERENCE_H_
#define CBGEN_TESTS_SUPPORT_RESTORE_REFERENCE_H_

#include <cstdint>
#include <vector>

#include "vq/restore.h"

// The width x height 8-bit picture `in` filtered: each pixel from its own
// phase's weights and its neighbours at the nearest pixel inside, the sum
// rounded half up over 256 and the pixel held to 0 .. 255.
std::vector<std::uint8_t> RestoreReference(const std::vector<std::uint8_t>& in, int width,
                                           int height, const RestoreFilter& filter);

#endif  // CBGEN_TESTS_SUPPORT_RESTORE_REFERENCE_H_

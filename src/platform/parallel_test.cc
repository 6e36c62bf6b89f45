#include "platform/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

// Every item runs once, whatever the counts of items and threads (more
// threads than items, one item, none).
TEST(ParallelForTest, EveryItemRunsOnce) {
  for (const std::size_t n : {0, 1, 2, 3, 100}) {
    for (const int jobs : {0, 1, 2, 3, 16}) {
      std::vector<std::atomic<int>> runs(n);
      ParallelFor(n, jobs, [&](std::size_t i) { ++runs[i]; });
      for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(runs[i], 1) << n << " items, jobs " << jobs;
    }
  }
}

TEST(ParallelForTest, ZeroJobsIsTheMachinesCores) {
  EXPECT_GE(ThreadsFor(0), 1);
  EXPECT_EQ(ThreadsFor(3), 3);
}

}  // namespace

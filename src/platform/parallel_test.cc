#include "platform/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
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

// Chunks cover every item once, each chunk whole but the last, at the
// counts one either side of a chunk's end.
TEST(ParallelForTest, ChunksCoverEveryItemOnce) {
  constexpr std::size_t kItems = 3;
  for (const std::size_t n : {0, 1, 2, 3, 4, 5, 6, 7}) {
    std::vector<std::atomic<int>> runs(n);
    std::atomic<std::size_t> chunks{0};
    ParallelForChunks(
        n, 2,
        [&](std::size_t begin, std::size_t end) {
          ++chunks;
          EXPECT_EQ(begin % kItems, 0u);
          EXPECT_EQ(end, std::min(n, begin + kItems)) << n << " items";
          for (std::size_t i = begin; i < end; ++i) ++runs[i];
        },
        kItems);
    EXPECT_EQ(chunks, ChunkCount(n, kItems));
    EXPECT_EQ(chunks, (n + 2) / 3) << n << " items";
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(runs[i], 1) << n << " items";
  }
}

// Jobs started inside another's items, and by several threads at once,
// share the helpers that are kept between jobs: each still runs every
// item once, and returns only once all have run (what they wrote is seen).
TEST(ParallelForTest, NestedAndConcurrentJobsRunEveryItemOnce) {
  constexpr std::size_t kOuter = 6, kInner = 50;
  for (const int jobs : {1, 2, 16}) {
    std::vector<std::vector<int>> runs(kOuter, std::vector<int>(kInner, 0));
    auto inner = [&](std::size_t o) {
      ParallelFor(kInner, jobs, [&](std::size_t i) { ++runs[o][i]; });
      for (std::size_t i = 0; i < kInner; ++i) EXPECT_EQ(runs[o][i], 1) << "jobs " << jobs;
    };
    std::vector<std::thread> callers;
    for (std::size_t o = 0; o < kOuter / 2; ++o) callers.emplace_back(inner, o);
    ParallelFor(kOuter - kOuter / 2, jobs, [&](std::size_t o) { inner(kOuter / 2 + o); });
    for (std::thread& t : callers) t.join();
  }
}

TEST(ParallelForTest, ZeroJobsIsTheMachinesCores) {
  EXPECT_GE(ThreadsFor(0), 1);
  EXPECT_EQ(ThreadsFor(3), 3);
}

}  // namespace

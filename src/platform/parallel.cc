#include "platform/parallel.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

int ThreadsFor(int jobs) {
  return jobs > 0 ? jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void ParallelFor(std::size_t n, int jobs, const std::function<void(std::size_t)>& work) {
  const std::size_t threads = std::min(static_cast<std::size_t>(ThreadsFor(jobs)), n);
  std::atomic<std::size_t> next{0};
  auto take = [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) work(i);
  };
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(take);
    } catch (const std::system_error&) {
      break;  // the threads there are take its share
    }
  }
  take();
  for (std::thread& t : helpers) t.join();
}

void ParallelForChunks(std::size_t n, int jobs,
                       const std::function<void(std::size_t begin, std::size_t end)>& work,
                       std::size_t chunk) {
  ParallelFor(ChunkCount(n, chunk), jobs,
              [&](std::size_t c) { work(c * chunk, std::min(n, (c + 1) * chunk)); });
}

#include "platform/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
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

bool ThreadsCanStart(int count) {
  std::mutex m;
  std::condition_variable go;
  bool all = false;
  std::vector<std::thread> started;
  started.reserve(static_cast<std::size_t>(std::max(count, 0)));
  try {
    for (int i = 0; i < count; ++i) {
      started.emplace_back([&] {
        std::unique_lock lock(m);
        go.wait(lock, [&] { return all; });
      });
    }
  } catch (const std::system_error&) {
  }
  const bool ok = static_cast<int>(started.size()) == std::max(count, 0);
  {
    std::lock_guard lock(m);
    all = true;
  }
  go.notify_all();
  for (std::thread& t : started) t.join();
  return ok;
}

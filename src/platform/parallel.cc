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

namespace {

// One ParallelFor's items, on its caller's stack while it runs.
struct Job {
  std::size_t n = 0;
  const std::function<void(std::size_t)>* work = nullptr;
  std::atomic<std::size_t> next{0};
  std::size_t wanted = 0;  // the helpers it may have
  // Under the pool's lock: the helpers that joined it, and those of them
  // still taking its items.
  std::size_t joined = 0, active = 0;

  void Take() {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) (*work)(i);
  }
};

// The helper threads, started when a job wants more than are idle and
// kept for the jobs after it (starting 14 threads costs about a
// millisecond, which a run of many short jobs would pay each time). A
// helper joins the oldest open job that wants one more; the caller takes
// its own job's items too, so a job ends even with no helper at all (none
// could start). The pool is never destroyed: its threads wait at the
// process's end.
class Pool {
 public:
  // Runs `job` (which wants at least one helper) on the calling thread
  // and the helpers that join it, and returns once every item has.
  void Run(Job& job) {
    {
      const std::lock_guard hold(lock_);
      // As many helpers as it wants, started where fewer are spare (a job
      // inside another's items gets its helpers as it would with threads
      // of its own), and promised to it.
      while (spare_ < job.wanted) {
        try {
          std::thread([this] { Help(); }).detach();
        } catch (const std::system_error&) {
          break;  // the threads there are take its share
        }
        ++spare_;
      }
      job.wanted = std::min(job.wanted, spare_);
      spare_ -= job.wanted;
      if (job.wanted > 0) {
        open_.push_back(&job);
        wake_.notify_all();
      }
    }
    job.Take();
    std::unique_lock hold(lock_);
    if (job.joined < job.wanted) {
      std::erase(open_, &job);
      spare_ += job.wanted - job.joined;  // promised, not needed now
    }
    ended_.wait(hold, [&] { return job.active == 0; });
  }

 private:
  void Help() {
    std::unique_lock hold(lock_);
    for (;;) {
      wake_.wait(hold, [&] { return !open_.empty(); });
      Job& job = *open_.front();
      ++job.active;
      if (++job.joined == job.wanted) open_.erase(open_.begin());
      hold.unlock();
      job.Take();
      hold.lock();
      ++spare_;
      if (--job.active == 0) ended_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;   // a job is open
  std::condition_variable ended_;  // a helper left a job
  std::vector<Job*> open_;         // jobs that want more helpers, oldest first
  // Helpers in no job and promised to none: each open job is promised
  // as many as it still wants.
  std::size_t spare_ = 0;
};

Pool& ThePool() {
  static Pool* const pool = new Pool;  // never destroyed (see Pool)
  return *pool;
}

}  // namespace

void ParallelFor(std::size_t n, int jobs, const std::function<void(std::size_t)>& work) {
  const std::size_t threads = std::min(static_cast<std::size_t>(ThreadsFor(jobs)), n);
  Job job;
  job.n = n;
  job.work = &work;
  job.wanted = threads > 1 ? threads - 1 : 0;
  if (job.wanted == 0) {
    job.Take();
    return;
  }
  ThePool().Run(job);
}

void ParallelForChunks(std::size_t n, int jobs,
                       const std::function<void(std::size_t begin, std::size_t end)>& work,
                       std::size_t chunk) {
  ParallelFor(ChunkCount(n, chunk), jobs,
              [&](std::size_t c) { work(c * chunk, std::min(n, (c + 1) * chunk)); });
}

// Work shared out over threads: the one way the libraries run a job in
// parallel, with one rule for a thread that cannot start.
#ifndef CBGEN_PLATFORM_PARALLEL_H_
#define CBGEN_PLATFORM_PARALLEL_H_

#include <cstddef>
#include <functional>

// `jobs` itself when positive; otherwise (0: "as many as there are") the
// machine's cores, at least 1.
int ThreadsFor(int jobs);

// Runs work(i) for every i in [0, n): on the calling thread and on up to
// ThreadsFor(jobs) - 1 more, never more threads than items. Each thread
// takes the next i that no thread has taken, so which thread runs an item,
// and when, is not fixed: work(i) must depend on i alone (and write only
// what is its own). A thread that cannot start is no failure: the threads
// that did start, the caller among them, take its share. Returns once
// every work(i) has returned. `work` must not throw.
void ParallelFor(std::size_t n, int jobs, const std::function<void(std::size_t)>& work);

// The items a thread takes at a time in ParallelForChunks unless told
// otherwise: enough that taking them costs nothing beside the work.
inline constexpr std::size_t kChunk = 4096;

// The chunks [0, n) falls into, `chunk` items each but the last.
inline std::size_t ChunkCount(std::size_t n, std::size_t chunk = kChunk) {
  return (n + chunk - 1) / chunk;
}

// ParallelFor over the chunks of [0, n): work(begin, end) for every chunk,
// [c x chunk, min(n, (c + 1) x chunk)) for chunk c (c = begin / chunk).
void ParallelForChunks(std::size_t n, int jobs,
                       const std::function<void(std::size_t begin, std::size_t end)>& work,
                       std::size_t chunk = kChunk);

#endif  // CBGEN_PLATFORM_PARALLEL_H_

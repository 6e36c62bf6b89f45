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

#endif  // CBGEN_PLATFORM_PARALLEL_H_

// How many threads a job count asks for.
#ifndef CBGEN_PLATFORM_CORES_H_
#define CBGEN_PLATFORM_CORES_H_

#include <algorithm>
#include <thread>

// `jobs` itself when positive; otherwise (0: "as many as there are") the
// machine's cores, at least 1.
inline int ThreadsFor(int jobs) {
  return jobs > 0 ? jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

#endif  // CBGEN_PLATFORM_CORES_H_

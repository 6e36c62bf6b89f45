// Memory held back so that a run that runs out of memory still ends with
// its message instead of terminating: an exception needs memory too.
#ifndef CBGEN_PLATFORM_MEMORY_RESERVE_H_
#define CBGEN_PLATFORM_MEMORY_RESERVE_H_

// Takes the reserve (once; later calls only say whether it was had) and
// installs a new-handler over it. When an allocation first finds no
// memory, the larger part is given back and the allocation tried again;
// when it finds none again, the rest is given back and std::bad_alloc is
// thrown, which then has memory to be thrown with. False when not even the
// reserve could be had.
bool HoldMemoryReserve();

#endif  // CBGEN_PLATFORM_MEMORY_RESERVE_H_

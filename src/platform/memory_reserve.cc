/*
 * Keeps two malloc'd blocks that the new-handler frees in turn, the large one first.
 */
#include "platform/memory_reserve.h"

#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t kLargeBytes = 512 * 1024;
constexpr std::size_t kSmallBytes = 64 * 1024;

void* large = nullptr;
void* small = nullptr;

void GiveBack() {
  if (large != nullptr) {
    std::free(large);
    large = nullptr;
    return;  // operator new tries again
  }
  std::free(small);
  small = nullptr;
  // With no handler left, later failures throw from operator new directly.
  std::set_new_handler(nullptr);
  throw std::bad_alloc();
}

}  // namespace

bool HoldMemoryReserve() {
  static const bool held = [] {
    // malloc returns null on failure, where new would throw out of this initialiser.
    large = std::malloc(kLargeBytes);
    small = std::malloc(kSmallBytes);
    if (large == nullptr || small == nullptr) {
      std::free(large);
      std::free(small);
      large = small = nullptr;
      return false;
    }
    std::set_new_handler(GiveBack);
    return true;
  }();
  return held;
}

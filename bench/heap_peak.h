// Heap bytes in use and their peak, counted by replacing the global allocation functions. Only
// for a benchmark's own executable: include it from exactly one source file of it. Memory the
// process maps (an input file) is not heap and is not counted.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace vorn::bench {

inline std::atomic<long> heap_in_use{0};
inline std::atomic<long> heap_peak{0};

// Starts a new peak from the bytes in use now.
inline void reset_heap_peak() {
  heap_peak.store(heap_in_use.load());
}

inline void* counted_alloc(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  const long now = heap_in_use.fetch_add(static_cast<long>(malloc_usable_size(p))) +
                   static_cast<long>(malloc_usable_size(p));
  long peak = heap_peak.load();
  while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
  }
  return p;
}

inline void counted_free(void* p) noexcept {
  if (p == nullptr) return;
  heap_in_use.fetch_sub(static_cast<long>(malloc_usable_size(p)));
  std::free(p);
}

}  // namespace vorn::bench

void* operator new(std::size_t n) {
  return vorn::bench::counted_alloc(n);
}
void* operator new[](std::size_t n) {
  return vorn::bench::counted_alloc(n);
}
void operator delete(void* p) noexcept {
  vorn::bench::counted_free(p);
}
void operator delete[](void* p) noexcept {
  vorn::bench::counted_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  vorn::bench::counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  vorn::bench::counted_free(p);
}

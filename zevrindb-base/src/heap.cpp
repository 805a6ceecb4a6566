#include "zevrindb/base/heap.hpp"

// Any C library header names the library: without one, __GLIBC__ is not yet
// defined below and both functions compile to nothing.
#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zevrindb::base {

namespace {

// glibc's own starting values: a block of at least this size is mapped on
// its own, and an arena's free top beyond it is returned on free.
constexpr int kMmapThreshold = 128 * 1024;
constexpr int kTrimThreshold = 128 * 1024;

}  // namespace

void keep_heap_thresholds_fixed() noexcept {
#if defined(__GLIBC__)
  // Setting either one turns off glibc's raising of both.
  ::mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  ::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
#endif
}

void return_free_heap() noexcept {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace zevrindb::base

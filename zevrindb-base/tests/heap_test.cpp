#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "zevrindb/base/heap.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#include <unistd.h>

namespace {

namespace base = zevrindb::base;

constexpr std::size_t kMiB = 1024 * 1024;

// Kept in a volatile so that the compiler does not drop an allocation whose
// block is only written.
void* volatile kept = nullptr;

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0;
  std::size_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A result read on a pool thread: many cells in that thread's arena, freed
// while a later small block stays, so the freed span lies below the arena's
// top and only a trim hands it back.
TEST(HeapTest, FreedCellsBelowALiveBlockGoBackWhenTheHeapIsReturned) {
  constexpr std::size_t kCell = 16 * 1024;
  constexpr std::size_t kCells = 4096;  // 64 MiB
  void* live = nullptr;
  std::thread reader([&] {
    std::vector<void*> cells(kCells);
    for (void*& cell : cells) {
      cell = std::malloc(kCell);
      std::memset(cell, 'x', kCell);
    }
    live = std::malloc(64);
    kept = live;
    for (void* cell : cells) std::free(cell);
  });
  reader.join();
  const std::size_t before = resident_bytes();
  base::return_free_heap();
  const std::size_t after = resident_bytes();
  std::free(live);
  EXPECT_GE(before - std::min(before, after), 48 * kMiB)
      << "resident " << before / kMiB << " MiB before, " << after / kMiB << " MiB after";
}

// Once a block of several megabytes has been freed, a cell of one megabyte
// is still mapped on its own, so freeing it unmaps it instead of leaving it
// in an arena.
TEST(HeapTest, FixedThresholdsKeepMegabyteCellsMappedAfterALargerBlockIsFreed) {
  base::keep_heap_thresholds_fixed();
  void* larger = std::malloc(8 * kMiB);
  kept = larger;
  std::memset(larger, 'x', 8 * kMiB);
  std::free(larger);

  const std::size_t mapped = ::mallinfo2().hblkhd;
  void* cell = std::malloc(kMiB);
  kept = cell;
  std::memset(cell, 'x', kMiB);
  const std::size_t mapped_with_cell = ::mallinfo2().hblkhd;
  std::free(cell);
  EXPECT_GE(mapped_with_cell - mapped, kMiB);
  EXPECT_EQ(::mallinfo2().hblkhd, mapped);
}

}  // namespace
#endif

#pragma once

// Watches the global allocator from inside a test. This test program replaces
// operator new and delete (alloc_probe.cpp); the probes act only on the
// thread that created them and only while they exist.

#include <cstddef>
#include <string_view>

namespace zevrindb::core::probe {

// Counts the allocations of this thread.
class AllocationCounter {
 public:
  AllocationCounter();
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;
  std::size_t count() const noexcept { return count_; }
  void add() noexcept { ++count_; }

 private:
  std::size_t count_ = 0;
  AllocationCounter* outer_;
};

// Searches every block this thread frees for `needle` before it is released:
// a secret that was not wiped shows up here.
class FreedMemoryScan {
 public:
  explicit FreedMemoryScan(std::string_view needle);
  ~FreedMemoryScan();
  FreedMemoryScan(const FreedMemoryScan&) = delete;
  FreedMemoryScan& operator=(const FreedMemoryScan&) = delete;
  bool found() const noexcept { return found_; }
  void inspect(const void* block) noexcept;

 private:
  std::string_view needle_;
  bool found_ = false;
  FreedMemoryScan* outer_;
};

}  // namespace zevrindb::core::probe

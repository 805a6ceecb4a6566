#include "alloc_probe.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

#include <malloc.h>

namespace zevrindb::core::probe {

namespace {

thread_local AllocationCounter* active_counter = nullptr;
thread_local FreedMemoryScan* active_scan = nullptr;

void* allocate(std::size_t size) {
  if (active_counter != nullptr) active_counter->add();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  if (active_scan != nullptr) active_scan->inspect(p);
  std::free(p);
}

}  // namespace

AllocationCounter::AllocationCounter() : outer_(active_counter) { active_counter = this; }
AllocationCounter::~AllocationCounter() { active_counter = outer_; }

FreedMemoryScan::FreedMemoryScan(std::string_view needle) : needle_(needle), outer_(active_scan) { active_scan = this; }
FreedMemoryScan::~FreedMemoryScan() { active_scan = outer_; }

void FreedMemoryScan::inspect(const void* block) noexcept {
  const std::size_t size = malloc_usable_size(const_cast<void*>(block));
  if (memmem(block, size, needle_.data(), needle_.size()) != nullptr) found_ = true;
}

}  // namespace zevrindb::core::probe

void* operator new(std::size_t size) { return zevrindb::core::probe::allocate(size); }
void* operator new[](std::size_t size) { return zevrindb::core::probe::allocate(size); }
void operator delete(void* p) noexcept { zevrindb::core::probe::release(p); }
void operator delete[](void* p) noexcept { zevrindb::core::probe::release(p); }
void operator delete(void* p, std::size_t) noexcept { zevrindb::core::probe::release(p); }
void operator delete[](void* p, std::size_t) noexcept { zevrindb::core::probe::release(p); }

#include "zevrindb/base/heap.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zevrindb::base {

void return_free_heap() noexcept {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace zevrindb::base

#pragma once

namespace zevrindb::base {

// Keeps the allocator's mmap and trim thresholds at their starting values
// for the life of the process. Left to itself glibc raises both after the
// first large block is freed (to that block's size and twice it), so that
// from then on blocks of a megabyte land in the per-thread arenas, and each
// arena keeps a free top of up to the raised trim threshold resident, which
// return_free_heap() cannot hand back. Fixed, a large cell or frame is
// mapped on its own and unmapped when freed, and an arena's free top goes
// back as it forms. Call once, first thing in main.
void keep_heap_thresholds_fixed() noexcept;

// Hands the heap's free pages back to the system. A large result or file is
// freed in many small blocks that the allocator would otherwise keep
// resident; call it once such a thing is gone, off any thread that answers
// requests (it walks every arena).
void return_free_heap() noexcept;

}  // namespace zevrindb::base

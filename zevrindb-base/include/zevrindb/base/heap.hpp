#pragma once

namespace zevrindb::base {

// Hands the heap's free pages back to the system. A large result or file is
// freed in many small blocks that the allocator would otherwise keep
// resident; call it once such a thing is gone, off any thread that answers
// requests (it walks every arena).
void return_free_heap() noexcept;

}  // namespace zevrindb::base

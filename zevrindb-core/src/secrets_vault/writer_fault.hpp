#pragma once

#include <atomic>

namespace zevrindb::core::secrets_vault_detail {

// Called inside the critical section of `set_secret` and `delete_secret`
// before the save. Null in the program; a test sets a function that throws, to
// check what a writer that fails while holding the lock leaves behind.
inline std::atomic<void (*)()> writer_fault{nullptr};

}  // namespace zevrindb::core::secrets_vault_detail

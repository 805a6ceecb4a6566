#pragma once

// The session's execution guard type; the lock itself lives in core so that
// the AI agent, which holds its read side, can name it too.

#include "zevrindb/core/async_rw_lock.hpp"

namespace zevrindb::sdk {

using AsyncRwLock = core::AsyncRwLock;

}  // namespace zevrindb::sdk

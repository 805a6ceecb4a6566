#pragma once

// The coroutine mutex lives in core, where the MCP activity store shares it.
#include "zevrindb/core/async_mutex.hpp"

namespace zevrindb::sdk {

using core::AsyncMutex;

}  // namespace zevrindb::sdk

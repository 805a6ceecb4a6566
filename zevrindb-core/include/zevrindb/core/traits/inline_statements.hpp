#pragma once

// A session that can run a short read on the calling thread. Handing a
// statement to the blocking pool costs two thread wake-ups, far more than a
// small read on a local file; a session that can bound its own work runs
// such reads at once and the caller waits for nothing.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "zevrindb/core/traits/driver.hpp"

namespace zevrindb::core {

// The most work an inline statement may do before it gives up.
inline constexpr std::chrono::microseconds kInlineWorkBudget{200};

class InlineStatements {
 public:
  virtual ~InlineStatements() = default;

  // The statement's outcome, run with the same limits as execute_with_limits,
  // when it is a single read that could start without waiting (no lock, no
  // connection to open) and ended within kInlineWorkBudget. None otherwise:
  // nothing was changed and the caller runs the text the usual way.
  virtual std::optional<DbResult<ExecutionResult>> execute_inline(
      std::string_view sql, std::uint32_t max_rows, std::optional<std::uint64_t> max_result_bytes) const = 0;
};

}  // namespace zevrindb::core

#pragma once

// A session that can wait for its server in the caller's reactor. Handing a
// statement to the blocking pool costs two thread wake-ups on top of the
// server's answer; a session whose connection can be waited on without
// blocking sends the statement and resumes when the answer is readable.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/traits/driver.hpp"

namespace zevrindb::core {

class AwaitedStatements {
 public:
  virtual ~AwaitedStatements() = default;

  // The statement as execute_with_limits runs it (the same limits, the same
  // cancel handle), run on the awaiting coroutine's executor. None when it
  // cannot start at once (another statement holds the session, or the
  // connection cannot be waited on that way): nothing was sent, and the caller
  // runs it the usual way. `self` is this session; the statement holds it
  // until it ends.
  virtual std::optional<boost::asio::awaitable<DbResult<ExecutionResult>>> start_awaited(
      std::shared_ptr<const DbSession> self, std::string sql, std::uint32_t max_rows,
      std::optional<std::uint64_t> max_result_bytes) const = 0;

  // Ends, from any thread, what the running awaited statement waits for: its
  // connection is closed under it, so the statement fails at once and the
  // session is poisoned. For a caller that gave up on a statement its cancel
  // did not stop. Nothing when no statement runs.
  virtual void abandon_awaited() const = 0;
};

}  // namespace zevrindb::core

#pragma once

// A pinned session: a client of its own, outside the pool, for statements that
// must share one server session.

#include <atomic>
#include <memory>
#include <mutex>

#include "tds/client.hpp"
#include "zevrindb/core/traits/driver.hpp"

namespace zevrindb::driver_mssql {

inline constexpr std::string_view kAbandonedSession =
    "the session's connection was abandoned while a statement ran and can no longer be used; open a new connection";

class MssqlSession final : public core::DbSession {
 public:
  explicit MssqlSession(tds::Client client) : client_(std::move(client)), interrupter_(client_.interrupter()) {}

  core::DbResult<core::ExecutionResult> execute_with_max_rows(std::string_view sql,
                                                              std::uint32_t max_rows) const override;
  // A blocking call cannot be dropped, so there is nothing to cancel with.
  std::unique_ptr<core::CancelHandle> cancel_handle() const override { return nullptr; }
  // Safe from any thread while a statement runs: the blocked call returns at
  // once and the client is never used again.
  void mark_poisoned() const override;
  bool is_alive() const override { return !poisoned_.load(); }

 private:
  mutable std::mutex mutex_;
  mutable tds::Client client_;
  tds::Interrupter interrupter_;
  mutable std::atomic<bool> poisoned_{false};
};

}  // namespace zevrindb::driver_mssql

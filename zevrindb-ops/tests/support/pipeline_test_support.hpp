#pragma once

// Shared by the pipeline's unit and integration tests: an audit sink that
// keeps what it is given, and a way to run one coroutine to its end.

#include <expected>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "zevrindb/core/traits/audit_log.hpp"
#include "zevrindb/testing/run_sync.hpp"

namespace zevrindb::ops::query::testing {

class RecordingAuditLog final : public core::AuditLog {
 public:
  explicit RecordingAuditLog(bool fail = false) : fail_(fail) {}

  boost::asio::awaitable<std::expected<void, core::ZevrinDbError>> log(core::AuditEntry entry) override {
    std::lock_guard lock(mutex_);
    if (fail_) co_return std::unexpected(core::ZevrinDbError::internal("audit sink is full"));
    entries_.push_back(std::move(entry));
    co_return std::expected<void, core::ZevrinDbError>();
  }

  std::vector<core::AuditEntry> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  bool fail_;
  mutable std::mutex mutex_;
  std::vector<core::AuditEntry> entries_;
};

using zevrindb::testing::run_sync;

}  // namespace zevrindb::ops::query::testing

#pragma once

// A pinned server session of the Redshift driver and its cancel handle.

#include <cstdint>
#include <memory>

#include "zevrindb/driver_postgres/session.hpp"

namespace zevrindb::driver_redshift {

using driver_postgres::PgPool;

// Runs "SELECT pg_cancel_backend($1)" with the session's backend on another
// pooled connection, only while one of its session's statements runs, and
// never once the session is gone.
class RedshiftCancelHandle final : public core::CancelHandle {
 public:
  RedshiftCancelHandle(core::CancelGate::Pass pass, std::shared_ptr<driver_postgres::detail::CancelTarget> target,
                       std::shared_ptr<PgPool> pool, std::int32_t backend_pid);
  void cancel() const override;
  std::int32_t backend_pid() const noexcept { return backend_pid_; }

 private:
  core::CancelGate::Pass pass_;
  std::shared_ptr<driver_postgres::detail::CancelTarget> target_;
  std::shared_ptr<PgPool> pool_;
  std::int32_t backend_pid_;
};

// Statements run as given: the driver's current schema is not applied.
class RedshiftSession final : public driver_postgres::PinnedPgSession {
 public:
  static core::DbResult<std::unique_ptr<RedshiftSession>> open(std::shared_ptr<PgPool> pool);

  std::unique_ptr<core::CancelHandle> cancel_handle() const override;

 private:
  RedshiftSession(std::shared_ptr<PgPool> pool, PgPool::Lease conn);
  driver_postgres::driver::StatementResult run(driver_postgres::PgConnection& conn, std::string_view sql,
                                               std::uint32_t max_rows) const override;
};

}  // namespace zevrindb::driver_redshift

#pragma once

// Driver-level work on one connection borrowed from the pool, shared by the
// PostgreSQL and Redshift drivers.

#include <functional>
#include <optional>
#include <string>

#include "zevrindb/core/traits/driver.hpp"
#include "zevrindb/driver_postgres/pg_pool.hpp"
#include "zevrindb/driver_postgres/statement.hpp"

namespace zevrindb::driver_postgres::driver {

// Runs `run` on a pooled connection. A failed acquire is a Connection error,
// a failed statement a Query error, both sanitised. A lost connection is
// closed, and the statement runs once more on another connection only when
// it cannot have been applied: it was never sent, or `resend_safe` (it ran
// inside a read-only transaction). Otherwise the answer says it may have
// been applied. An answer cut at the row cap is read to its end in the
// background before the connection goes back.
core::DbResult<core::ExecutionResult> execute_pooled(PgPool& pool,
                                                     const std::function<StatementResult(PgConnection&)>& run,
                                                     bool resend_safe);

// "SELECT 1" as a prepared statement; a failure is a Connection error with
// the client's full text.
core::DbResult<void> test_pooled_connection(PgPool& pool);

// The server's "SELECT version()" text; none on any failure.
std::optional<std::string> pooled_version_text(PgPool& pool);

}  // namespace zevrindb::driver_postgres::driver

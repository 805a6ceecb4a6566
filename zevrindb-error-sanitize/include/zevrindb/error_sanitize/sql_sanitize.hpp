#pragma once

// Statement errors of the PostgreSQL, Redshift, MySQL and SQLite drivers.

#include <memory>
#include <optional>

#include "zevrindb/core/error.hpp"
#include "zevrindb/error_sanitize/sanitize_mode.hpp"
#include "zevrindb/error_sanitize/sql_error.hpp"

namespace zevrindb::error_sanitize {

// Raw: the full display text. Sanitized: a database error's own display text
// (the server's message), and for other kinds the full text cut before the
// last " (<library>" detail marker.
std::string sanitize_sql_error(const SqlError& error, SanitizeMode mode);

// Whether the connection behind a failed statement is gone, so it must not be
// reused (a pinned session is poisoned).
bool is_dead_pg_connection(const SqlError& error);
bool is_dead_mysql_connection(const SqlError& error);

// The reason a pool's new connections cannot be made read-only. One per pool,
// shared by the set-up hooks of its connections; the first recorded failure
// stays. Copies share the slot; recording is atomic and reading never blocks.
class ReadOnlySetupFailure {
 public:
  ReadOnlySetupFailure();

  // Given the error of the read-only statement: a database error is recorded
  // as "Could not put the session in read-only mode: {sanitised}" and comes
  // back as a Protocol error with that text, which fails the connection's
  // set-up; any other error comes back unchanged and is not recorded.
  SqlError record(const SqlError& error) const;
  // The recorded reason as Connection, or none.
  std::optional<core::ZevrinDbError> connect_error() const;

 private:
  struct Slot;
  std::shared_ptr<Slot> slot_;
};

}  // namespace zevrindb::error_sanitize

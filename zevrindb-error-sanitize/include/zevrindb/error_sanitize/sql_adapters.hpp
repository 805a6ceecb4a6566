#pragma once

// Build the SqlError of a failure from what each client library reports, as
// plain texts and numbers, so the drivers share one reading of them. libpq
// texts are read in the C locale (drivers run with LC_MESSAGES=C).

#include <cstdint>
#include <optional>
#include <string_view>

#include "zevrindb/error_sanitize/sql_error.hpp"

namespace zevrindb::error_sanitize {

// A failed libpq command: `sqlstate` and `primary` are PG_DIAG_SQLSTATE and
// PG_DIAG_MESSAGE_PRIMARY of the result (null when absent); without a
// SQLSTATE the failure is the connection's and `error_message`
// (PQresultErrorMessage or PQerrorMessage) is read as by pg_connection_error.
SqlError pg_command_error(const char* sqlstate, const char* primary, std::string_view error_message);

// A failed libpq connect (or a connection-level failure), from PQerrorMessage:
//   "password authentication failed"    -> Database 28P01
//   database "x" does not exist         -> Database 3D000
//   a lost server connection            -> Io (unexpected end of file, reset, broken pipe)
//   SSL and certificate failures        -> Tls
//   "could not translate host name"     -> Io not found
//   "Connection refused"                -> Io connection refused
//   "timeout expired"                   -> Io timed out
//   host or network unreachable         -> Io of that kind
// Anything else keeps its text as OtherDriver.
SqlError pg_connection_error(std::string_view error_message);

// A MariaDB Connector/C error: mysql_errno, mysql_sqlstate, mysql_error.
// A lost server connection (2013, 2055) is Io unexpected end of file and a TLS
// failure (2026) is Tls; every other number is a Database error.
SqlError mysql_error(unsigned int number, std::string_view sqlstate, std::string_view message);

// An SQLite error: the extended result code and sqlite3_errmsg.
SqlError sqlite_error(int extended_code, std::string_view message);

}  // namespace zevrindb::error_sanitize

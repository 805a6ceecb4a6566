#pragma once

// One library-neutral form of the errors of the PostgreSQL (and Redshift),
// MySQL and SQLite client libraries; sql_adapters.hpp builds it from what
// libpq, MariaDB Connector/C and SQLite report.

#include <cstdint>
#include <optional>
#include <string>

#include "zevrindb/error_sanitize/io_kind.hpp"

namespace zevrindb::error_sanitize {

enum class SqlErrorKind : std::uint8_t {
  Configuration,
  InvalidArgument,
  Database,  // the server (or, for MySQL, the client library) answered with an error
  Io,
  Tls,
  Protocol,
  RowNotFound,
  TypeNotFound,
  ColumnIndexOutOfBounds,
  ColumnNotFound,
  ColumnDecode,
  Encode,
  Decode,
  OtherDriver,
  PoolTimedOut,
  PoolClosed,
  WorkerCrashed,
  Migrate,
  InvalidSavePointStatement,
  BeginFailed,
};

struct SqlDatabaseError {
  std::string message;                        // the server's message
  std::optional<std::string> code;            // the SQLSTATE (SQLite: its result code)
  std::optional<std::uint16_t> mysql_number;  // set for MySQL errors only

  // PostgreSQL and SQLite: the message. MySQL: "1045 (28000): message", or
  // "1045: message" without an SQLSTATE.
  std::string display() const;
};

struct SqlError {
  SqlErrorKind kind = SqlErrorKind::OtherDriver;
  std::string text;                // the library's text, for every kind but Database
  IoKind io_kind = IoKind::Other;  // Io only
  SqlDatabaseError database;       // Database only
  // The library's name: trailing detail starting " (<library>" is internal
  // and cut from the sanitised text.
  std::string library;

  static SqlError database_error(SqlDatabaseError database, std::string library);
  static SqlError io(IoKind kind, std::string text, std::string library);
  static SqlError of_kind(SqlErrorKind kind, std::string text, std::string library);

  // The full text: "database error: " and the database display for Database,
  // the library's text (or the kind's own description when empty) otherwise.
  std::string display() const;
};

}  // namespace zevrindb::error_sanitize

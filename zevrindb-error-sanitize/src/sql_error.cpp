/*
 * Builds SqlError values and renders them as text. The factories fill the fields that belong to a
 * kind and leave the others at their defaults, and display() picks its source by kind: the
 * database part for Database, the text or a stock description otherwise. Sanitising and connect
 * classification both work on these display texts, so a change of wording or format here reaches
 * them too.
 */
#include "zevrindb/error_sanitize/sql_error.hpp"

#include <fmt/format.h>

namespace zevrindb::error_sanitize {

namespace {

std::string_view kind_description(SqlErrorKind kind) {
  // No default label, so a compiler can warn when a new kind lacks a description. The return after
  // the switch covers values outside the enumerators.
  switch (kind) {
    case SqlErrorKind::Configuration:
      return "invalid connection configuration";
    case SqlErrorKind::InvalidArgument:
      return "invalid argument";
    case SqlErrorKind::Database:
      return "database error";
    case SqlErrorKind::Io:
      return "I/O error";
    case SqlErrorKind::Tls:
      return "TLS error";
    case SqlErrorKind::Protocol:
      return "unexpected data from the server";
    case SqlErrorKind::RowNotFound:
      return "no rows returned where one was expected";
    case SqlErrorKind::TypeNotFound:
      return "type not found";
    case SqlErrorKind::ColumnIndexOutOfBounds:
      return "column index out of bounds";
    case SqlErrorKind::ColumnNotFound:
      return "column not found";
    case SqlErrorKind::ColumnDecode:
      return "could not decode a column";
    case SqlErrorKind::Encode:
      return "could not encode a value";
    case SqlErrorKind::Decode:
      return "could not decode a value";
    case SqlErrorKind::OtherDriver:
      return "driver error";
    case SqlErrorKind::PoolTimedOut:
      return "timed out waiting for a pooled connection";
    case SqlErrorKind::PoolClosed:
      return "the connection pool is closed";
    case SqlErrorKind::WorkerCrashed:
      return "the connection worker stopped";
    case SqlErrorKind::Migrate:
      return "migration failed";
    case SqlErrorKind::InvalidSavePointStatement:
      return "invalid save-point statement";
    case SqlErrorKind::BeginFailed:
      return "could not begin a transaction";
  }
  return "driver error";
}

}  // namespace

std::string SqlDatabaseError::display() const {
  // The number marks a MySQL error. A code without a number, as with PostgreSQL or SQLite, is not
  // shown. classify_sql_database reads the number back from the start of this text, so it must
  // stay first.
  if (!mysql_number) return message;
  if (code) return fmt::format("{} ({}): {}", *mysql_number, *code, message);
  return fmt::format("{}: {}", *mysql_number, message);
}

SqlError SqlError::database_error(SqlDatabaseError database, std::string library) {
  SqlError error;
  error.kind = SqlErrorKind::Database;
  // The text field stays empty for this kind; the message lives in the database part.
  error.database = std::move(database);
  error.library = std::move(library);
  return error;
}

SqlError SqlError::io(IoKind kind, std::string text, std::string library) {
  // The kind must be set afterwards, since of_kind leaves io_kind at Other.
  SqlError error = of_kind(SqlErrorKind::Io, std::move(text), std::move(library));
  error.io_kind = kind;
  return error;
}

SqlError SqlError::of_kind(SqlErrorKind kind, std::string text, std::string library) {
  SqlError error;
  error.kind = kind;
  error.text = std::move(text);
  error.library = std::move(library);
  return error;
}

std::string SqlError::display() const {
  // Tested before the empty text, because a Database error has no text and would otherwise show
  // only its description.
  if (kind == SqlErrorKind::Database) return "database error: " + database.display();
  if (text.empty()) return std::string(kind_description(kind));
  return text;
}

}  // namespace zevrindb::error_sanitize

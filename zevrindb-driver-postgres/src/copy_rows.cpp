/*
 * Bulk-loads JSON rows into a table through COPY in CSV form. copy_rows checks that the rows share
 * one column list, starts the COPY, streams the encoded rows in pieces, then ends it and reads the
 * server's verdict. It uses the connection directly from start to finish, so nothing else may run
 * on it meanwhile.
 */
#include "zevrindb/driver_postgres/copy_rows.hpp"

#include <string>

#include <fmt/format.h>

#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/driver_postgres/driver.hpp"
#include "zevrindb/driver_postgres/driver_errors.hpp"
#include "zevrindb/driver_postgres/sql_builder.hpp"

namespace zevrindb::driver_postgres {

namespace {

using core::json::JsonObject;
using core::json::JsonValue;

// Sent to the server in pieces of about this size, never the whole batch at once.
constexpr std::size_t kPiece = 256 * 1024;

// CSV doubles an inner quote, so a"b becomes "a""b"; commas and line breaks need no escape inside
// quotes.
void quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

// In COPY's CSV form an unquoted empty field is NULL and a quoted one the empty text.
void csv_field(std::string& out, const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::Null:
      break;
    case JsonValue::Kind::Bool:
      out += value.as_bool() ? "true" : "false";
      break;
    case JsonValue::Kind::Number:
      out += value.number_text();
      break;
    case JsonValue::Kind::String:
      quoted(out, value.as_string());
      break;
    case JsonValue::Kind::Array:
    case JsonValue::Kind::Object:
      quoted(out, core::json::to_compact(value));
      break;
  }
}

core::ZevrinDbError connection_error(PgConnection& conn) { return query_error(pg_result_error(conn.raw(), nullptr)); }

}  // namespace

// An empty optional means nothing was sent and the connection is untouched, so the caller can
// still insert the rows another way. Once COPY has been tried, the answer is a success or an
// error.
std::optional<core::DbResult<void>> copy_rows(PgConnection& conn, std::string_view schema, std::string_view table,
                                              std::span<const JsonObject* const> rows) {
  if (rows.empty() || rows.front()->size() == 0) return std::nullopt;
  for (const JsonObject* row : rows) {
    // Values are written by position under the first row's column names, so a row with a different
    // list would put them in the wrong columns.
    if (!core::same_column_list(*rows.front(), *row)) return std::nullopt;
  }
  std::string columns;
  for (const auto& [name, value] : *rows.front()) {
    if (!columns.empty()) columns += ", ";
    columns += quote_pg_ident(name);
  }
  const std::string sql =
      fmt::format("COPY {} ({}) FROM STDIN (FORMAT csv)", driver::qualified_table(schema, table), columns);
  PgResult started(PQexec(conn.raw(), sql.c_str()));
  if (!started || PQresultStatus(started.get()) != PGRES_COPY_IN) {
    return std::unexpected(query_error(pg_result_error(conn.raw(), started.get())));
  }
  std::string piece;
  piece.reserve(kPiece + 4096);
  bool sent = true;
  for (const JsonObject* row : rows) {
    bool first = true;
    for (const auto& [name, value] : *row) {
      if (!first) piece.push_back(',');
      first = false;
      csv_field(piece, value);
    }
    piece.push_back('\n');
    if (piece.size() >= kPiece) {
      sent = PQputCopyData(conn.raw(), piece.data(), static_cast<int>(piece.size())) == 1;
      piece.clear();
      if (!sent) break;
    }
  }
  if (sent && !piece.empty()) sent = PQputCopyData(conn.raw(), piece.data(), static_cast<int>(piece.size())) == 1;
  // A non-null message makes the server fail the COPY, so a batch cut short is not stored in part.
  if (PQputCopyEnd(conn.raw(), sent ? nullptr : "import stopped") != 1) return std::unexpected(connection_error(conn));
  core::DbResult<void> outcome;
  // Results must be read until null before libpq accepts another command; the first failure is the
  // one kept.
  while (PGresult* raw = PQgetResult(conn.raw())) {
    PgResult result(raw);
    if (PQresultStatus(raw) != PGRES_COMMAND_OK && outcome) {
      outcome = std::unexpected(query_error(pg_result_error(conn.raw(), raw)));
    }
  }
  // Covers a failed send for which no result reported an error.
  if (!sent && outcome) outcome = std::unexpected(connection_error(conn));
  return outcome;
}

}  // namespace zevrindb::driver_postgres

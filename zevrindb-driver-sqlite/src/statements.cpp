#include "statements.hpp"

#include <sqlite3.h>

#include <charconv>
#include <chrono>
#include <cmath>

#include "zevrindb/core/entities/float_cell.hpp"
#include "zevrindb/core/json/json_len.hpp"
#include "zevrindb/core/utf8_check.hpp"
#include "zevrindb/driver_sqlite/types.hpp"

namespace zevrindb::driver_sqlite {

namespace {

using core::CellValue;

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// "X'" and two upper-case hexadecimal digits per byte, then "'".
std::string hex_literal(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(size * 2 + 3);
  out += "X'";
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  out += '\'';
  return out;
}

// As the sqlite3 shell prints them: infinities are "Inf" and "-Inf" (SQLite
// stores no NaN).
CellValue real_cell(double value) {
  if (std::isinf(value)) return CellValue::text(value > 0 ? "Inf" : "-Inf");
  return core::float_cell(value);
}

}  // namespace

RowReader::RowReader(const Statement& stmt) {
  const int count = stmt.column_count();
  shapes_.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const std::string_view name = column_type_name(sqlite3_column_decltype(stmt.get(), i));
    Conversion conversion = Conversion::ByStorage;
    if (name == "REAL")
      conversion = Conversion::Real;
    else if (name == "INTEGER")
      conversion = Conversion::Integer;
    else if (name == "BOOLEAN")
      conversion = Conversion::Boolean;
    else if (name == "BLOB")
      conversion = Conversion::Blob;
    shapes_.push_back({name, conversion});
  }
}

core::Row RowReader::read(const Statement& stmt) const {
  sqlite3_stmt* s = stmt.get();
  core::Row row;
  row.reserve(shapes_.size());
  for (int i = 0; i < static_cast<int>(shapes_.size()); ++i) {
    const int storage = sqlite3_column_type(s, i);
    if (storage == SQLITE_NULL) {
      row.emplace_back();
      continue;
    }
    switch (shapes_[static_cast<std::size_t>(i)].conversion) {
      case Conversion::Real:
        row.push_back(storage == SQLITE_FLOAT ? real_cell(sqlite3_column_double(s, i)) : CellValue());
        break;
      case Conversion::Integer:
        row.push_back(storage == SQLITE_INTEGER ? CellValue::integer(sqlite3_column_int64(s, i)) : CellValue());
        break;
      case Conversion::Boolean:
        row.push_back(storage == SQLITE_INTEGER ? CellValue::boolean(sqlite3_column_int64(s, i) != 0) : CellValue());
        break;
      case Conversion::Blob:
        if (storage == SQLITE_TEXT || storage == SQLITE_BLOB) {
          const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(s, i));
          row.push_back(CellValue::text(hex_literal(bytes, static_cast<std::size_t>(sqlite3_column_bytes(s, i)))));
        } else {
          row.emplace_back();
        }
        break;
      case Conversion::ByStorage:
        if (storage == SQLITE_TEXT) {
          const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
          std::string_view text(bytes, static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
          row.push_back(core::is_valid_utf8(text) ? CellValue::text(text) : CellValue());
        } else if (storage == SQLITE_INTEGER) {
          row.push_back(CellValue::integer(sqlite3_column_int64(s, i)));
        } else if (storage == SQLITE_FLOAT) {
          row.push_back(real_cell(sqlite3_column_double(s, i)));
        } else {
          const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(s, i));
          row.push_back(CellValue::text(hex_literal(bytes, static_cast<std::size_t>(sqlite3_column_bytes(s, i)))));
        }
        break;
    }
  }
  return row;
}

std::vector<core::Column> RowReader::columns(const Statement& stmt) const {
  std::vector<core::Column> out;
  out.reserve(shapes_.size());
  for (int i = 0; i < static_cast<int>(shapes_.size()); ++i) {
    const char* name = sqlite3_column_name(stmt.get(), i);
    out.push_back(core::Column{.name = name == nullptr ? std::string() : std::string(name),
                               .data_type = std::string(shapes_[static_cast<std::size_t>(i)].type_name),
                               .nullable = true,
                               .default_value = std::nullopt,
                               .is_primary_key = false});
  }
  return out;
}

namespace {

// Steps a statement that has columns, keeping at most `max_rows` rows (one
// more read sets `truncated`) and stopping once their compact JSON passes
// `max_result_bytes`.
std::expected<void, SqlError> read_rows(SqliteConnection& conn, Statement& stmt, std::uint32_t max_rows,
                                        std::optional<std::uint64_t> max_result_bytes, core::QueryResult& result) {
  // A RETURNING statement makes all its changes at the first step.
  const bool writes = sqlite3_stmt_readonly(stmt.get()) == 0;
  const RowReader reader(stmt);
  std::uint64_t bytes = 0;
  while (true) {
    auto more = stmt.step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    if (result.rows.size() == max_rows) {
      result.truncated = true;
      break;
    }
    result.rows.push_back(reader.read(stmt));
    if (max_result_bytes) {
      bytes += core::json_len::json_len(result.rows.back());
      // Past the budget the rest is left unread, as past the row cap.
      if (bytes > *max_result_bytes) {
        result.truncated = true;
        break;
      }
    }
  }
  if (!result.rows.empty()) result.columns = reader.columns(stmt);
  stmt = Statement();
  if (writes) result.affected_rows = static_cast<std::uint64_t>(sqlite3_changes64(conn.handle()));
  return {};
}

core::ExecutionResult finished(core::QueryResult result, std::chrono::steady_clock::time_point start) {
  result.total_rows = result.rows.size();
  result.execution_time_ms = elapsed_ms(start);
  return core::ExecutionResult{std::move(result)};
}

// SQLite's primary result code behind an error, or -1.
int primary_code(const SqlError& error) {
  if (error.kind != error_sanitize::SqlErrorKind::Database || !error.database.code) return -1;
  int code = -1;
  const std::string& text = *error.database.code;
  if (std::from_chars(text.data(), text.data() + text.size(), code).ec != std::errc()) return -1;
  return code & 0xff;
}

}  // namespace

std::expected<core::ExecutionResult, SqlError> run_sql(SqliteConnection& conn, std::string_view sql,
                                                       std::uint32_t max_rows,
                                                       std::optional<std::uint64_t> max_result_bytes) {
  const auto start = std::chrono::steady_clock::now();
  // Each statement in turn, the last one's result kept; the first error ends the text.
  std::optional<core::QueryResult> rows;
  std::uint64_t changed = 0;
  std::uint64_t statements = 0;
  for (std::string_view rest = sql; !rest.empty();) {
    const std::size_t left = rest.size();
    auto stmt = Statement::prepare(conn, rest, &rest);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (!*stmt) {
      // Blanks, comments or a lone ";": nothing to run here.
      if (rest.size() >= left) break;
      continue;
    }
    ++statements;
    // The prepared statement says whether rows come: a leading comment or a
    // RETURNING list cannot mislead it.
    if (stmt->column_count() == 0) {
      auto count = stmt->run();
      if (!count) return std::unexpected(std::move(count.error()));
      rows.reset();
      changed = *count;
      continue;
    }
    rows.emplace();
    if (auto read = read_rows(conn, *stmt, max_rows, max_result_bytes, *rows); !read) {
      return std::unexpected(std::move(read.error()));
    }
  }
  if (!rows)
    return core::ExecutionResult{core::StatementResult{changed, elapsed_ms(start), core::ran_statements(statements)}};
  rows->statement_count = core::ran_statements(statements);
  return finished(std::move(*rows), start);
}

std::optional<std::expected<core::ExecutionResult, SqlError>> run_read_within(
    SqliteConnection& conn, std::string_view sql, std::uint32_t max_rows, std::optional<std::uint64_t> max_result_bytes,
    std::chrono::steady_clock::time_point deadline) {
  const auto start = std::chrono::steady_clock::now();
  conn.begin_work_budget(deadline);
  std::optional<std::expected<core::ExecutionResult, SqlError>> outcome;
  {
    std::string_view rest;
    auto stmt = Statement::prepare(conn, sql, &rest);
    // SQLite rolls nothing back when it stops a statement that only reads;
    // a write stopped inside a transaction would take the transaction with it.
    const bool single_read =
        stmt && *stmt && stmt->column_count() > 0 && sqlite3_stmt_readonly(stmt->get()) != 0 && (rest.empty() || [&] {
          auto next = Statement::prepare(conn, rest);
          return next && !*next;
        }());
    if (single_read) {
      core::QueryResult result;
      if (auto read = read_rows(conn, *stmt, max_rows, max_result_bytes, result); read) {
        outcome.emplace(finished(std::move(result), start));
      } else {
        outcome.emplace(std::unexpected(std::move(read.error())));
      }
    }
  }
  const bool budget_spent = conn.end_work_budget();
  // Stopped by the budget or a lock: the caller runs it again where it may
  // wait. An interrupt the budget did not cause is a cancel, and stays.
  if (outcome && !*outcome) {
    const int code = primary_code(outcome->error());
    if ((code == SQLITE_INTERRUPT && budget_spent) || code == SQLITE_BUSY || code == SQLITE_LOCKED) outcome.reset();
  }
  return outcome;
}

}  // namespace zevrindb::driver_sqlite

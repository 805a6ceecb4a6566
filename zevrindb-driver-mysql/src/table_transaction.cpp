// A table's writes in one transaction on a connection lent for it alone.

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "connection.hpp"
#include "pool_handle.hpp"
#include "statement.hpp"
#include "table_engine.hpp"
#include "zevrindb/driver_mysql/driver.hpp"
#include "zevrindb/driver_mysql/sql_builder.hpp"
#include "zevrindb/error_sanitize/sql_sanitize.hpp"

namespace zevrindb::driver_mysql {

using core::DbResult;
using core::ZevrinDbError;

namespace {

// Tables of an engine without transactions (MyISAM, Aria, MEMORY...) keep
// every write at once: a rollback could not give back what was deleted.
constexpr std::string_view kEngineSql =
    "SELECT t.ENGINE AS engine, COALESCE(e.TRANSACTIONS, 'NO') AS transactions "
    "FROM information_schema.TABLES t LEFT JOIN information_schema.ENGINES e ON e.ENGINE = t.ENGINE "
    "WHERE t.TABLE_SCHEMA = COALESCE(NULLIF(?, ''), DATABASE()) AND t.TABLE_NAME = ?";

// A multi-row INSERT holds at most this many rows (and 65,535 placeholders,
// the protocol's limit); a batch of long values is cut into statements of
// about kStatementBytes so that it stays under max_allowed_packet (16 MB by default).
constexpr std::size_t kStatementRows = 1000;
constexpr std::size_t kMaxPlaceholders = 65535;
constexpr std::size_t kStatementBytes = 4 * 1024 * 1024;
// Statements joined into one text, at most; the text is cut at about kStatementBytes too.
constexpr std::size_t kJoinedStatements = 1000;

std::size_t value_bytes(const core::json::JsonValue& value) {
  if (value.is_string()) return value.as_string().size();
  return 8;
}

// Rows as LOAD DATA's default text, encoded a row at a time as the server
// reads: tab between fields, newline after each row, \N for NULL, and a
// backslash before each backslash, tab, newline and NUL of a value, so that
// every byte lands as it was. Binary columns take the bytes of their hex.
class LoadRows final : public LocalData {
 public:
  LoadRows(std::span<const core::json::JsonObject* const> rows, const std::vector<bool>& binary)
      : rows_(rows), binary_(binary) {}

  std::size_t read(char* buffer, std::size_t size) override {
    std::size_t filled = 0;
    while (filled < size) {
      if (at_ == pending_.size()) {
        if (next_ == rows_.size()) break;
        pending_.clear();
        at_ = 0;
        // A few rows at once, so that small rows are not copied out one by one.
        while (next_ < rows_.size() && pending_.size() < size) encode(*rows_[next_++]);
      }
      const std::size_t count = std::min(size - filled, pending_.size() - at_);
      std::memcpy(buffer + filled, pending_.data() + at_, count);
      filled += count;
      at_ += count;
    }
    return filled;
  }

 private:
  void encode(const core::json::JsonObject& row) {
    std::size_t c = 0;
    for (const auto& [name, value] : row) {
      if (c > 0) pending_ += '\t';
      if (value.is_null()) {
        pending_ += "\\N";
      } else if (value.is_bool()) {
        pending_ += value.as_bool() ? '1' : '0';
      } else if (value.is_string()) {
        std::optional<std::string> bytes;
        if (binary_[c]) bytes = core::bytes_from_hex_text(value.as_string());
        escape(bytes ? *bytes : value.as_string());
      } else {
        escape(core::json::to_compact(value));
      }
      ++c;
    }
    pending_ += '\n';
  }

  void escape(std::string_view text) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char ch = text[i];
      const char code = ch == '\\' ? '\\' : ch == '\t' ? 't' : ch == '\n' ? 'n' : ch == '\0' ? '0' : ' ';
      if (code == ' ') continue;
      pending_.append(text.substr(from, i - from));
      pending_ += '\\';
      pending_ += code;
      from = i + 1;
    }
    pending_.append(text.substr(from));
  }

  std::span<const core::json::JsonObject* const> rows_;
  const std::vector<bool>& binary_;
  std::size_t next_ = 0;
  std::string pending_;
  std::size_t at_ = 0;
};

class MysqlTableWriter final : public core::TableWriter {
 public:
  explicit MysqlTableWriter(MysqlConnection& conn) : conn_(conn) {}

  // Prepared, so one statement per call: a text cannot slip a COMMIT in.
  DbResult<void> execute(std::string_view sql) const override {
    auto done = conn_.run(sql, {}, [](const RowView&) { return true; });
    if (!done) return std::unexpected(statement_error(done.error()));
    return {};
  }

  // Many statements in one text, a chunk a round trip, their results read
  // one by one so that a failure names its statement. The server splits the
  // text at the separators put here: each statement is one already (its own
  // ends of comments, quotes and names included), and a line comment closing
  // one ends at the line break before its separator.
  core::StatementsRun execute_each(std::span<const std::string_view> statements) const override {
    if (!conn_.multi_statements()) return TableWriter::execute_each(statements);
    core::StatementsRun run;
    std::string text;
    while (run.ran < statements.size()) {
      text.clear();
      std::size_t count = 0;
      while (run.ran + count < statements.size() && count < kJoinedStatements &&
             (count == 0 || text.size() < kStatementBytes)) {
        text += statements[run.ran + count++];
        text += "\n;\n";
      }
      auto joined = conn_.execute_joined(text, count);
      run.ran += joined.ran;
      if (joined.failure) {
        run.failure = statement_error(*joined.failure);
        break;
      }
    }
    return run;
  }

  DbResult<void> insert_row(std::string_view schema, std::string_view table,
                            const core::json::JsonObject& values) const override {
    const BoundSql statement = insert_statement(schema, table, values);
    auto done = conn_.run(statement.sql, statement.params, [](const RowView&) { return true; });
    if (!done) return std::unexpected(statement_error(done.error()));
    return {};
  }

  // A run of rows naming the same columns goes in one LOAD DATA LOCAL
  // INFILE fed from memory (load_rows); where that cannot take it as the
  // INSERTs would, as multi-row INSERTs of bound values, one prepared
  // statement per row count (the connection caches them by text, so a run of
  // full batches prepares once).
  DbResult<void> insert_rows(std::string_view schema, std::string_view table,
                             std::span<const core::json::JsonObject* const> rows,
                             std::span<const std::string> binary_columns) const override {
    std::size_t at = 0;
    while (at < rows.size()) {
      const core::json::JsonObject& first = *rows[at];
      if (first.size() == 0) {
        if (auto done = insert_row(schema, table, first); !done) return done;
        ++at;
        continue;
      }
      std::vector<bool> binary;
      std::string columns;
      for (const auto& [name, value] : first) {
        binary.push_back(std::ranges::find(binary_columns, name) != binary_columns.end());
        if (!columns.empty()) columns += ", ";
        columns += quote_identifier(name);
      }
      std::size_t end = at + 1;
      while (end < rows.size() && core::same_column_list(first, *rows[end])) ++end;
      const auto run = rows.subspan(at, end - at);
      at = end;
      auto loaded = load_rows(schema, table, columns, binary, run);
      if (!loaded) return std::unexpected(std::move(loaded.error()));
      if (*loaded) continue;
      if (auto done = insert_statements(schema, table, columns, binary, run); !done) return done;
    }
    return {};
  }

 private:
  DbResult<void> insert_statements(std::string_view schema, std::string_view table, std::string_view columns,
                                   const std::vector<bool>& binary,
                                   std::span<const core::json::JsonObject* const> rows) const {
    const std::size_t most_rows = std::max<std::size_t>(1, std::min(kStatementRows, kMaxPlaceholders / binary.size()));
    std::size_t at = 0;
    while (at < rows.size()) {
      std::size_t count = 0;
      std::size_t bytes = 0;
      while (at + count < rows.size() && count < most_rows && (count == 0 || bytes < kStatementBytes)) {
        for (const auto& member : *rows[at + count]) bytes += value_bytes(member.second);
        ++count;
      }
      if (auto done = insert_statement_rows(schema, table, columns, binary, rows.subspan(at, count)); !done) {
        return done;
      }
      at += count;
    }
    return {};
  }

  // The rows through LOAD DATA LOCAL INFILE, behind a savepoint. True when
  // they are stored; false when they are not and the INSERTs must write
  // them: the server refuses LOAD DATA LOCAL (local_infile OFF), or its load
  // warned or skipped a row (LOCAL turns the errors of strict mode into
  // warnings, and a warning may stand for a changed value), so the INSERTs
  // refuse the bad row by name or store it as they always would. A value
  // LOAD DATA would read otherwise than a bound one (a JSON number) sends
  // the run to the INSERTs at once.
  DbResult<bool> load_rows(std::string_view schema, std::string_view table, std::string_view columns,
                           const std::vector<bool>& binary, std::span<const core::json::JsonObject* const> rows) const {
    for (const core::json::JsonObject* row : rows) {
      for (const auto& member : *row) {
        if (member.second.is_number()) return false;
      }
    }
    if (auto marked = conn_.execute("SAVEPOINT zevrindb_load"); !marked) {
      return std::unexpected(statement_error(marked.error()));
    }
    LoadRows data(rows, binary);
    const std::string sql = fmt::format("LOAD DATA LOCAL INFILE 'rows' INTO TABLE {} CHARACTER SET utf8mb4 ({})",
                                        qualified_name(schema, table), columns);
    auto loaded = conn_.load_local(sql, data);
    if (loaded && loaded->warnings == 0 && loaded->affected_rows == rows.size()) return true;
    if (!loaded && conn_.broken()) return std::unexpected(statement_error(loaded.error()));
    if (auto undone = conn_.execute("ROLLBACK TO SAVEPOINT zevrindb_load"); !undone) {
      return std::unexpected(statement_error(loaded ? undone.error() : loaded.error()));
    }
    return false;
  }

  DbResult<void> insert_statement_rows(std::string_view schema, std::string_view table, std::string_view columns,
                                       const std::vector<bool>& binary,
                                       std::span<const core::json::JsonObject* const> rows) const {
    std::string tuple = "(";
    for (std::size_t c = 0; c < binary.size(); ++c) tuple += c == 0 ? "?" : ", ?";
    tuple += ')';
    std::string sql = fmt::format("INSERT INTO {} ({}) VALUES ", qualified_name(schema, table), columns);
    sql.reserve(sql.size() + rows.size() * (tuple.size() + 2));
    std::vector<BindValue> params;
    params.reserve(rows.size() * binary.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (r > 0) sql += ", ";
      sql += tuple;
      std::size_t c = 0;
      for (const auto& [name, value] : *rows[r]) {
        std::optional<std::string> bytes;
        if (binary[c++] && value.is_string()) bytes = core::bytes_from_hex_text(value.as_string());
        params.push_back(bytes ? BindValue::bytes(std::move(*bytes)) : row_value(value));
      }
    }
    auto done = conn_.run(sql, params, [](const RowView&) { return true; });
    if (!done) return std::unexpected(statement_error(done.error()));
    return {};
  }

  MysqlConnection& conn_;
};

}  // namespace

DbResult<void> check_engine(MysqlConnection& conn, std::string_view schema, std::string_view table) {
  const std::vector<BindValue> params{BindValue::text(std::string(schema)), BindValue::text(std::string(table))};
  std::optional<std::string> refused;
  auto done = conn.run(kEngineSql, params, [&refused](const RowView& row) {
    const auto engine = row.index_of("engine");
    const auto transactions = row.index_of("transactions");
    if (!engine || !transactions || row.values[*transactions].as_bytes() == "YES") return false;
    const auto& name = row.values[*engine];
    refused = name.is_null() ? std::string("none") : std::string(name.as_bytes());
    return false;
  });
  if (!done) return std::unexpected(statement_error(done.error()));
  if (refused) {
    return std::unexpected(ZevrinDbError::not_supported(
        fmt::format("a transactional write to a table of storage engine {}, which cannot roll back", *refused)));
  }
  return {};
}

DbResult<void> MysqlDriver::write_table_transaction(std::string_view schema, std::string_view table,
                                                    const core::TableWork& work) const {
  // No connection to be had, or one that broke under the work: the database
  // went away, which the caller tells from a statement's own failure.
  auto lease = pool_->acquire();
  if (!lease) {
    return std::unexpected(ZevrinDbError::connection(
        error_sanitize::sanitize_sql_error(lease.error(), error_sanitize::SanitizeMode::from_env())));
  }
  MysqlConnection& conn = ***lease;
  const auto lost = [&conn](DbResult<void> done) -> DbResult<void> {
    if (done || !conn.broken()) return done;
    if (const auto* query = done.error().get_if<core::errors::Query>()) {
      return std::unexpected(ZevrinDbError::connection(query->message));
    }
    return done;
  };
  if (auto checked = check_engine(conn, schema, table); !checked) return lost(std::move(checked));
  if (auto begun = conn.execute("START TRANSACTION"); !begun) {
    lease->detach();
    return lost(std::unexpected(statement_error(begun.error())));
  }
  DbResult<void> done = work(MysqlTableWriter(conn));
  if (done) {
    if (auto committed = conn.execute("COMMIT"); !committed) done = std::unexpected(statement_error(committed.error()));
  } else if (!conn.broken()) {
    (void)conn.execute("ROLLBACK");
  }
  done = lost(std::move(done));
  // Only a connection back outside any transaction is fit for the next caller.
  if (conn.broken() || conn.in_transaction()) lease->detach();
  return done;
}

}  // namespace zevrindb::driver_mysql

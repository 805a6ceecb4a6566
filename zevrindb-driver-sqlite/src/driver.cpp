#include "zevrindb/driver_sqlite/driver.hpp"

#include <filesystem>

#include "connection_pool.hpp"
#include "errors.hpp"
#include "session.hpp"
#include "statements.hpp"
#include "with_connection.hpp"
#include "zevrindb/core/unicode.hpp"
#include "zevrindb/core/utf8_check.hpp"
#include "zevrindb/driver_sqlite/types.hpp"

namespace zevrindb::driver_sqlite {

namespace {

constexpr std::string_view kMemory = ":memory:";

// Each maximal invalid stretch becomes one U+FFFD.
std::string utf8_lossy(std::string_view text) {
  if (core::is_valid_utf8(text)) return std::string(text);
  std::string out;
  std::size_t i = 0;
  bool in_bad_run = false;
  while (i < text.size()) {
    std::size_t taken = 0;
    for (std::size_t n = 1; n <= 4 && i + n <= text.size(); ++n) {
      if (core::is_valid_utf8(text.substr(i, n))) {
        taken = n;
        break;
      }
    }
    if (taken == 0) {
      if (!in_bad_run) core::append_utf8(out, U'\uFFFD');
      in_bad_run = true;
      ++i;
    } else {
      out.append(text.substr(i, taken));
      in_bad_run = false;
      i += taken;
    }
  }
  return out;
}

}  // namespace

std::string database_path(const core::ConnectionInfo& info) {
  if (!info.host.empty() && info.host != kMemory && info.host != "localhost") return info.host;
  if (!info.database.empty() && info.database != "main" && info.database != kMemory) return info.database;
  return std::string(kMemory);
}

std::string display_name_of_path(std::string_view path) {
  if (path == kMemory) return std::string(kMemory);
  // The last component, as a path reads it: trailing "/" and "." ignored;
  // none for a root or a path ending in "..".
  std::string_view rest = path;
  while (true) {
    while (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
    if (rest == "." || rest.ends_with("/.")) {
      rest.remove_suffix(1);
      if (rest.empty()) break;
      continue;
    }
    break;
  }
  const auto slash = rest.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
  if (last.empty() || last == ".." || last == "/") return utf8_lossy(path);
  return utf8_lossy(last);
}

core::DbResult<std::unique_ptr<SqliteDriver>> SqliteDriver::open(const SqliteOpenOptions& options) {
  // Opens that may not create the file say plainly that it is missing.
  std::error_code ignored;
  if ((options.read_only || !options.create) && options.path != kMemory && !options.path.starts_with("file:") &&
      !std::filesystem::exists(options.path, ignored)) {
    std::string text = "SQLite connection failed: database file does not exist: " + options.path;
    if (!options.read_only) text += " (a new database is created only under the home or temporary folder)";
    return std::unexpected(core::ZevrinDbError::connection(std::move(text)));
  }
  auto pool = ConnectionPool::create(options);
  if (!pool) return std::unexpected(open_error(pool.error()));
  return std::make_unique<SqliteDriver>(options.path, std::move(*pool));
}

SqliteDriver::SqliteDriver(std::string path, std::shared_ptr<ConnectionPool> pool)
    : path_(std::move(path)), pool_(std::move(pool)) {}

SqliteDriver::~SqliteDriver() = default;

core::DatabaseType SqliteDriver::database_type() const { return core::DatabaseType::Sqlite; }

core::DbResult<void> SqliteDriver::test_connection() const {
  auto lease = pool_->acquire();
  if (!lease) return std::unexpected(core::ZevrinDbError::connection(lease.error().display()));
  if (auto ran = (**lease)->execute_script("SELECT 1"); !ran) {
    return std::unexpected(core::ZevrinDbError::connection(ran.error().display()));
  }
  return {};
}

core::DbResult<void> SqliteDriver::disconnect() const {
  pool_->close();
  return {};
}

core::DbResult<core::ExecutionResult> SqliteDriver::execute_with_max_rows(std::string_view sql,
                                                                          std::uint32_t max_rows) const {
  return execute_with_limits(sql, max_rows, std::nullopt);
}

core::DbResult<core::ExecutionResult> SqliteDriver::execute_with_limits(
    std::string_view sql, std::uint32_t max_rows, std::optional<std::uint64_t> max_result_bytes) const {
  return with_connection(
      *pool_, [&](SqliteConnection& conn) { return as_query_result(run_sql(conn, sql, max_rows, max_result_bytes)); });
}

core::DbResult<std::unique_ptr<core::DbSession>> SqliteDriver::open_session() const {
  // Proves the pool can lend its connection; the session takes it per statement.
  if (auto lease = pool_->acquire(); !lease) return std::unexpected(connection_error(lease.error()));
  return std::make_unique<SqliteSession>(pool_);
}

core::DbResult<void> SqliteDriver::seed_from_sql(std::string_view script) const {
  return with_connection(*pool_, [&](SqliteConnection& conn) -> core::DbResult<void> {
    if (auto ran = conn.execute_script(script); !ran) return std::unexpected(query_error(ran.error()));
    return {};
  });
}

std::optional<std::string> SqliteDriver::display_database() const { return display_name_of_path(path_); }

std::string SqliteDriver::quote_identifier(std::string_view identifier) const {
  return driver_sqlite::quote_identifier(identifier);
}

std::string_view SqliteDriver::default_schema() const { return "main"; }

core::SqlLexicalRules SqliteDriver::sql_lexical_rules() const { return core::kSqliteLexicalRules; }

}  // namespace zevrindb::driver_sqlite

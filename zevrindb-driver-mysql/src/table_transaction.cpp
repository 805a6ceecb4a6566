// A table's writes in one transaction on a connection lent for it alone.

#include <fmt/format.h>

#include "pool_handle.hpp"
#include "statement.hpp"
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

class MysqlTableWriter final : public core::TableWriter {
 public:
  explicit MysqlTableWriter(MysqlConnection& conn) : conn_(conn) {}

  // Prepared, so one statement per call: a text cannot slip a COMMIT in.
  DbResult<void> execute(std::string_view sql) const override {
    auto done = conn_.run(sql, {}, [](const RowView&) { return true; });
    if (!done) return std::unexpected(statement_error(done.error()));
    return {};
  }

  DbResult<void> insert_row(std::string_view schema, std::string_view table,
                            const core::json::JsonObject& values) const override {
    const BoundSql statement = insert_statement(schema, table, values);
    auto done = conn_.run(statement.sql, statement.params, [](const RowView&) { return true; });
    if (!done) return std::unexpected(statement_error(done.error()));
    return {};
  }

 private:
  MysqlConnection& conn_;
};

// NotSupported when the table exists and its engine cannot roll back; a
// missing table is left to the work, whose statements name it.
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

}  // namespace

DbResult<void> MysqlDriver::write_table_transaction(std::string_view schema, std::string_view table,
                                                    const core::TableWork& work) const {
  auto lease = pool_->acquire();
  if (!lease) {
    return std::unexpected(
        ZevrinDbError::query(error_sanitize::sanitize_sql_error(lease.error(), error_sanitize::SanitizeMode::from_env())));
  }
  MysqlConnection& conn = ***lease;
  if (auto checked = check_engine(conn, schema, table); !checked) return checked;
  if (auto begun = conn.execute("START TRANSACTION"); !begun) {
    lease->detach();
    return std::unexpected(statement_error(begun.error()));
  }
  DbResult<void> done = work(MysqlTableWriter(conn));
  if (done) {
    if (auto committed = conn.execute("COMMIT"); !committed) done = std::unexpected(statement_error(committed.error()));
  } else {
    (void)conn.execute("ROLLBACK");
  }
  // Only a connection back outside any transaction is fit for the next caller.
  if (conn.broken() || conn.in_transaction()) lease->detach();
  return done;
}

}  // namespace zevrindb::driver_mysql

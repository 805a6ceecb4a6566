#include "zevrindb/core/traits/driver.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace zevrindb::core {

namespace {

ZevrinDbError refuse(std::string_view operation, DatabaseType kind) {
  return ZevrinDbError::not_supported(fmt::format("{} on {}", operation, debug_name(kind)));
}

// Per table, in request order; the first failure ends the batch.
template <typename T, typename Lookup>
DbResult<TableBatch<T>> batch(std::span<const std::string> tables, Lookup&& lookup) {
  TableBatch<T> out;
  out.reserve(tables.size());
  for (const std::string& table : tables) {
    auto items = lookup(table);
    if (!items) return std::unexpected(std::move(items.error()));
    out.emplace_back(table, std::move(*items));
  }
  return out;
}

}  // namespace

StatementsRun TableWriter::execute_each(std::span<const std::string_view> statements) const {
  StatementsRun run;
  for (const std::string_view sql : statements) {
    if (auto done = execute(sql); !done) {
      run.failure = std::move(done.error());
      break;
    }
    ++run.ran;
  }
  return run;
}

bool same_column_list(const json::JsonObject& a, const json::JsonObject& b) {
  if (a.size() != b.size()) return false;
  auto at = b.begin();
  for (const auto& member : a) {
    if (at->first != member.first) return false;
    ++at;
  }
  return true;
}

std::optional<std::string> bytes_from_hex_text(std::string_view text) {
  if (text.size() < 2 || text[0] != '\\' || (text[1] != 'x' && text[1] != 'X') || text.size() % 2 != 0) {
    return std::nullopt;
  }
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve((text.size() - 2) / 2);
  for (std::size_t i = 2; i < text.size(); i += 2) {
    const int high = digit(text[i]);
    const int low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

CancelGate::CancelGate() : state_(std::make_shared<detail::CancelGateState>()) {}

CancelGate::~CancelGate() { close(); }

void CancelGate::close() noexcept {
  std::lock_guard lock(state_->mutex);
  state_->open = false;
}

DbResult<ExecutionResult> DbSession::execute_with_limits(std::string_view sql, std::uint32_t max_rows,
                                                         std::optional<std::uint64_t>) const {
  return execute_with_max_rows(sql, max_rows);
}
std::unique_ptr<CancelHandle> DbSession::cancel_handle() const { return nullptr; }
void DbSession::mark_poisoned() const {}
bool DbSession::is_alive() const { return true; }

DbResult<ExecutionResult> DatabaseDriver::execute(std::string_view sql) const {
  return execute_with_max_rows(sql, kDefaultMaxRows);
}

DbResult<ExecutionResult> DatabaseDriver::execute_with_limits(std::string_view sql, std::uint32_t max_rows,
                                                              std::optional<std::uint64_t>) const {
  return execute_with_max_rows(sql, max_rows);
}

bool DatabaseDriver::supports_session_pinning() const { return true; }
std::optional<std::string_view> DatabaseDriver::driver_variant() const { return std::nullopt; }
std::optional<std::string> DatabaseDriver::server_version() const { return std::nullopt; }

DbResult<std::unique_ptr<DbSession>> DatabaseDriver::open_session() const {
  return std::unexpected(refuse("session pinning", database_type()));
}

DbResult<void> DatabaseDriver::seed_from_sql(std::string_view) const {
  return std::unexpected(refuse("seed_from_sql", database_type()));
}

DbResult<void> DatabaseDriver::write_table_transaction(std::string_view, std::string_view, const TableWork&) const {
  return std::unexpected(refuse("write_table_transaction", database_type()));
}

DbResult<RowIdentity> DatabaseDriver::row_identity(std::string_view schema, std::string_view table) const {
  auto columns = get_columns(schema, table);
  if (!columns) return std::unexpected(std::move(columns.error()));
  if (columns->empty()) return RowIdentity{};
  auto constraints = get_constraints(schema, table);
  if (!constraints) return std::unexpected(std::move(constraints.error()));
  std::vector<std::vector<std::string>> unique_keys;
  for (Constraint& constraint : *constraints) {
    if (constraint.constraint_type == ConstraintType::Unique) unique_keys.push_back(std::move(constraint.columns));
  }
  return row_identity_of(std::move(*columns), std::move(unique_keys));
}

DbResult<std::uint64_t> DatabaseDriver::update_one_row(std::string_view, std::string_view, const PrimaryKey&,
                                                       const json::JsonObject&) const {
  return std::unexpected(refuse("update_one_row", database_type()));
}

DbResult<std::uint64_t> DatabaseDriver::delete_one_row(std::string_view, std::string_view, const PrimaryKey&) const {
  return std::unexpected(refuse("delete_one_row", database_type()));
}

DbResult<TableFacts> DatabaseDriver::table_facts(std::string_view, std::string_view) const {
  return std::unexpected(refuse("table_facts", database_type()));
}

DbResult<QueryResult> DatabaseDriver::get_rows_with(std::string_view schema, std::string_view table,
                                                    const RowQueryOptions& options, const TableFacts&) const {
  return get_rows(schema, table, options);
}

DbResult<std::uint64_t> DatabaseDriver::count_rows_with(std::string_view schema, std::string_view table,
                                                        std::span<const Filter> filters, const TableFacts&) const {
  return count_rows(schema, table, filters);
}

RowIdentity row_identity_of(std::vector<Column> columns, std::vector<std::vector<std::string>> unique_keys) {
  const auto not_null = [&](const std::string& name) {
    return std::ranges::any_of(columns, [&](const Column& c) { return c.name == name && !c.nullable; });
  };
  std::vector<std::string> primary_key;
  for (const Column& c : columns) {
    if (c.is_primary_key) primary_key.push_back(c.name);
  }
  std::ranges::sort(primary_key);
  // The primary key's own index is no second key.
  const auto is_primary = [&](std::vector<std::string> key) {
    std::ranges::sort(key);
    return key == primary_key;
  };
  std::erase_if(unique_keys, [&](const std::vector<std::string>& key) {
    return key.empty() || !std::ranges::all_of(key, not_null) || is_primary(key);
  });
  return RowIdentity{.columns = std::move(columns), .unique_keys = std::move(unique_keys)};
}

ZevrinDbError table_not_found(std::string_view schema, std::string_view table) {
  return ZevrinDbError::not_found(fmt::format("table {} in schema {}", table, schema));
}

DbResult<std::vector<std::string>> DatabaseDriver::list_databases() const { return list_schemas(); }

DbResult<TableBatch<Column>> DatabaseDriver::get_columns_batch(std::string_view schema,
                                                               std::span<const std::string> tables) const {
  return batch<Column>(tables, [&](const std::string& table) { return get_columns(schema, table); });
}

DbResult<TableBatch<ForeignKey>> DatabaseDriver::get_foreign_keys_batch(std::string_view schema,
                                                                        std::span<const std::string> tables) const {
  return batch<ForeignKey>(tables, [&](const std::string& table) { return get_foreign_keys(schema, table); });
}

DbResult<TableBatch<Index>> DatabaseDriver::get_indexes_batch(std::string_view schema,
                                                              std::span<const std::string> tables) const {
  return batch<Index>(tables, [&](const std::string& table) { return get_indexes(schema, table); });
}

DbResult<void> DatabaseDriver::set_schema(std::string_view) const { return {}; }
std::optional<std::string> DatabaseDriver::schema_context_sql(std::string_view) const { return std::nullopt; }

DbResult<std::optional<std::string>> DatabaseDriver::get_view_definition(std::string_view, std::string_view) const {
  return std::optional<std::string>();
}

DbResult<std::string> DatabaseDriver::get_table_ddl(std::string_view, std::string_view) const {
  return std::unexpected(refuse("get_table_ddl", database_type()));
}

DbParadigm DatabaseDriver::db_paradigm() const { return DbParadigm::Relational; }
std::string_view DatabaseDriver::native_query_language() const { return "SQL"; }
std::string_view DatabaseDriver::query_template() const { return ""; }
std::optional<std::string> DatabaseDriver::display_database() const { return std::nullopt; }

std::string DatabaseDriver::apply_limit(std::string_view sql, std::uint32_t limit) const {
  // Built for every statement: to_string costs less than a format parse.
  return append_limit_suffix(sql, "LIMIT " + std::to_string(limit), sql_lexical_rules());
}

SqlLexicalRules DatabaseDriver::sql_lexical_rules() const { return kDefaultLexicalRules; }
std::optional<DocumentCommand> DatabaseDriver::document_command(std::string_view) const { return std::nullopt; }

}  // namespace zevrindb::core

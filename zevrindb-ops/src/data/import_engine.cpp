#include "zevrindb/ops/data/import_engine.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/core/sql_nul.hpp"
#include "zevrindb/ops/query/safety.hpp"

namespace zevrindb::ops::data {

namespace {

using core::DbResult;
using core::ZevrinDbError;
using core::json::JsonObject;
using core::json::JsonValue;

ZevrinDbError import_error(std::string what) { return core::errors::Import{std::move(what)}; }

// One write of the import, or a refusal met while reading the input.
struct PlanItem {
  enum class Kind : std::uint8_t { Refused, Row, Statement };
  Kind kind = Kind::Refused;
  std::string label;  // "Line 4", "Row 2", "Statement 3"
  std::string text;   // the statement, or the whole refusal text
  JsonObject row;
};

using Plan = std::vector<PlanItem>;

PlanItem refused(std::string text) { return PlanItem{PlanItem::Kind::Refused, {}, std::move(text), {}}; }

// Boolean columns whose server refuses the words true and false as text
// (MySQL's tinyint(1)); the others read them themselves.
bool is_boolean_type(std::string_view type) {
  std::string lower(core::trim_white_space(type));
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return lower.starts_with("bool") || lower == "tinyint(1)";
}

DbResult<Plan> plan_csv(const core::DatabaseDriver& driver, std::string_view schema, std::string_view table,
                        std::string_view data) {
  const CsvText csv = csv_reader(data);
  if (csv.records.empty() && !csv.unterminated_line) return std::unexpected(import_error("CSV is empty"));
  Plan plan;
  if (!csv.records.empty()) {
    const CsvRecord& header = csv.records.front();
    std::vector<std::string> names;
    names.reserve(header.fields.size());
    for (const CsvField& field : header.fields) names.push_back(field.text);
    // Without the column list every field goes as text; the server still converts it.
    std::vector<bool> boolean(names.size(), false);
    if (auto columns = driver.get_columns(schema, table); columns) {
      for (std::size_t c = 0; c < names.size(); ++c) {
        for (const core::Column& column : *columns) {
          if (column.name == names[c]) boolean[c] = is_boolean_type(column.data_type);
        }
      }
    }
    plan.reserve(csv.records.size());
    for (std::size_t i = 1; i < csv.records.size(); ++i) {
      const CsvRecord& record = csv.records[i];
      if (record.fields.size() != names.size()) {
        plan.push_back(refused(fmt::format("Line {}: expected {} columns, got {}", record.line, names.size(),
                                           record.fields.size())));
        continue;
      }
      JsonObject row;
      for (std::size_t c = 0; c < names.size(); ++c) row.set(names[c], csv_value(record.fields[c], boolean[c]));
      plan.push_back(PlanItem{PlanItem::Kind::Row, fmt::format("Line {}", record.line), {}, std::move(row)});
    }
  }
  if (csv.unterminated_line) {
    plan.push_back(refused(fmt::format("Line {}: unterminated quoted field", *csv.unterminated_line)));
  }
  return plan;
}

DbResult<Plan> plan_json(std::string_view data) {
  auto parsed = core::json::parse(data);
  if (!parsed) return std::unexpected(import_error("Invalid JSON: " + parsed.error().with_path()));
  if (!parsed->is_array()) {
    return std::unexpected(import_error(
        fmt::format("Invalid JSON: expected an array, found {}", parsed->is_object() ? "an object" : "another value")));
  }
  // Every element is looked at before anything is written.
  auto& items = parsed->as_array();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].is_object()) return std::unexpected(import_error(fmt::format("Row {}: expected JSON object", i)));
  }
  Plan plan;
  plan.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    plan.push_back(PlanItem{PlanItem::Kind::Row, fmt::format("Row {}", i), {}, std::move(items[i].as_object())});
  }
  return plan;
}

bool is_ending_transaction(std::string_view operation, bool commits_on_ddl) {
  static constexpr std::array kTransaction = {"BEGIN", "START", "COMMIT", "END", "ROLLBACK", "ABORT"};
  // Statements after which MySQL and MariaDB commit on their own.
  static constexpr std::array kImplicitCommit = {"ALTER",   "CREATE",  "DROP",    "RENAME", "TRUNCATE", "INSTALL",
                                                 "UNINSTALL", "GRANT", "REVOKE",  "LOCK",   "UNLOCK",   "ANALYZE",
                                                 "CACHE",   "CHECK",   "FLUSH",   "OPTIMIZE", "REPAIR", "RESET"};
  const auto listed = [operation](const auto& words) {
    for (const std::string_view word : words) {
      if (word == operation) return true;
    }
    return false;
  };
  return listed(kTransaction) || (commits_on_ddl && listed(kImplicitCommit));
}

// A statement that would end the overwrite's transaction, found in any way
// the dialect may read the text.
std::optional<std::string> transaction_breaker(std::string_view statement, const core::SqlLexicalRules& rules,
                                               bool commits_on_ddl) {
  for (const core::SqlStatement& each : query::safety::all_statements(statement, rules)) {
    const std::string_view operation = query::safety::operation_name(each.normalized);
    if (is_ending_transaction(operation, commits_on_ddl)) return std::string(operation);
  }
  return std::nullopt;
}

Plan plan_sql(const core::DatabaseDriver& driver, std::string_view data, bool overwrite) {
  const core::SqlLexicalRules rules = driver.sql_lexical_rules();
  const bool commits_on_ddl = driver.database_type() == core::DatabaseType::Mysql;
  Plan plan;
  std::size_t number = 0;
  for (const std::string_view piece : query::safety::statements_for_execution(data, rules)) {
    ++number;
    const std::string_view statement = core::trim_white_space(piece);
    if (statement.empty()) continue;
    // Any write is labelled NON_READ_ONLY; only the labels beyond it block.
    std::vector<std::string> labels = query::safety::DangerousStatementDetector::analyze(statement, rules);
    std::erase(labels, "NON_READ_ONLY");
    if (!labels.empty()) {
      plan.push_back(refused(fmt::format(
          "Statement {}: blocked dangerous operation ({}) — use confirmed import for destructive SQL", number,
          fmt::join(labels, ", "))));
      continue;
    }
    if (overwrite) {
      if (auto breaker = transaction_breaker(statement, rules, commits_on_ddl)) {
        plan.push_back(refused(
            fmt::format("Statement {}: {} would end the overwrite's single transaction", number, *breaker)));
        continue;
      }
    }
    plan.push_back(PlanItem{PlanItem::Kind::Statement, fmt::format("Statement {}", number), std::string(statement), {}});
  }
  return plan;
}

DbResult<Plan> make_plan(const core::DatabaseDriver& driver, std::string_view schema, std::string_view table,
                         std::string_view data, ImportFormat format, bool overwrite) {
  switch (format) {
    case ImportFormat::Csv: return plan_csv(driver, schema, table, data);
    case ImportFormat::Json: return plan_json(data);
    case ImportFormat::Sql:
      if (auto clean = core::refuse_nul_in_sql(data); !clean) return std::unexpected(std::move(clean.error()));
      return plan_sql(driver, data, overwrite);
  }
  return std::unexpected(import_error("Unsupported format"));
}

template <typename Target>
DbResult<void> write_item(const Target& target, std::string_view schema, std::string_view table,
                          const PlanItem& item) {
  if (item.kind == PlanItem::Kind::Row) return target.insert_row(schema, table, item.row);
  auto ran = target.execute(item.text);
  if (!ran) return std::unexpected(std::move(ran.error()));
  return {};
}

// Rows are written a batch per transaction: a commit per row made an import
// of 100,000 rows a minute long. A batch the server refuses is rolled back
// whole and written again in halves, down to single rows, so that every good
// row still lands and every bad one is named, at a few transactions per bad row.
constexpr std::size_t kBatchRows = 1000;

void append_one(const core::DatabaseDriver& driver, std::string_view schema, std::string_view table,
                const PlanItem& item, ImportResult& result) {
  if (item.kind == PlanItem::Kind::Refused) {
    result.errors.push_back(item.text);
  } else if (auto done = write_item(driver, schema, table, item); done) {
    ++result.rows_imported;
  } else {
    result.errors.push_back(item.label + ": " + done.error().message());
  }
}

// False when the driver or table has no transactions (nothing was written then).
bool append_rows(const core::DatabaseDriver& driver, std::string_view schema, std::string_view table,
                 std::span<const PlanItem* const> rows, ImportResult& result) {
  if (rows.size() == 1) {
    append_one(driver, schema, table, *rows.front(), result);
    return true;
  }
  std::vector<const JsonObject*> values;
  values.reserve(rows.size());
  for (const PlanItem* item : rows) values.push_back(&item->row);
  auto done = driver.write_table_transaction(
      schema, table, [&](const core::TableWriter& writer) { return writer.insert_rows(schema, table, values); });
  if (done) {
    result.rows_imported += rows.size();
    return true;
  }
  if (done.error().is<core::errors::NotSupported>()) return false;
  const std::size_t half = rows.size() / 2;
  return append_rows(driver, schema, table, rows.first(half), result) &&
         append_rows(driver, schema, table, rows.subspan(half), result);
}

ImportResult append(const core::DatabaseDriver& driver, std::string_view schema, std::string_view table,
                    const Plan& plan) {
  ImportResult result;
  // Statements keep their own commits: a script may hold its own transaction control.
  bool batched = std::none_of(plan.begin(), plan.end(),
                              [](const PlanItem& item) { return item.kind == PlanItem::Kind::Statement; });
  std::vector<const PlanItem*> pending;
  const auto flush = [&] {
    if (pending.empty()) return;
    if (!batched || !append_rows(driver, schema, table, pending, result)) {
      // A driver or table without transactions writes row by row from here on.
      batched = false;
      for (const PlanItem* item : pending) append_one(driver, schema, table, *item, result);
    }
    pending.clear();
  };
  for (const PlanItem& item : plan) {
    if (item.kind != PlanItem::Kind::Row) {
      flush();
      append_one(driver, schema, table, item, result);
      continue;
    }
    pending.push_back(&item);
    if (pending.size() == kBatchRows) flush();
  }
  flush();
  return result;
}

DbResult<ImportResult> overwrite(const core::DatabaseDriver& driver, std::string_view schema, std::string_view table,
                                 const Plan& plan) {
  constexpr std::string_view kRolledBack = "Overwrite rolled back, table unchanged: ";
  for (const PlanItem& item : plan) {
    if (item.kind == PlanItem::Kind::Refused) return std::unexpected(import_error(std::string(kRolledBack) + item.text));
  }
  const std::string target = driver.quote_identifier(schema) + "." + driver.quote_identifier(table);
  std::optional<ZevrinDbError> failure;  // set by the work: the answer when the transaction rolled back
  bool finished = false;
  auto work = [&](const core::TableWriter& writer) -> DbResult<void> {
    if (auto cleared = writer.execute("DELETE FROM " + target); !cleared) {
      failure = import_error("Failed to clear table: " + cleared.error().message());
      return std::unexpected(std::move(cleared.error()));
    }
    for (const PlanItem& item : plan) {
      if (auto done = write_item(writer, schema, table, item); !done) {
        failure = import_error(fmt::format("{}{}: {}", kRolledBack, item.label, done.error().message()));
        return std::unexpected(std::move(done.error()));
      }
    }
    finished = true;
    return {};
  };
  auto done = driver.write_table_transaction(schema, table, work);
  if (!done) {
    if (failure) return std::unexpected(std::move(*failure));
    // The commit itself refused (a deferred constraint): the server undid it all.
    if (finished) return std::unexpected(import_error(std::string(kRolledBack) + done.error().message()));
    return std::unexpected(std::move(done.error()));
  }
  return ImportResult{plan.size(), {}};
}

}  // namespace

JsonValue csv_value(const CsvField& field, bool boolean_column) {
  if (field.quoted) return JsonValue(field.text);
  const std::string_view text = field.text;
  if (text.empty() || equals_ignoring_case(text, "null")) return JsonValue();
  if (boolean_column) {
    if (equals_ignoring_case(text, "true")) return JsonValue(true);
    if (equals_ignoring_case(text, "false")) return JsonValue(false);
  }
  return JsonValue(field.text);
}

ImportEngine::ImportEngine(std::shared_ptr<const core::DatabaseDriver> driver, bool read_only)
    : driver_(std::move(driver)), read_only_(read_only) {}

ImportEngine::Result<ImportResult> ImportEngine::import_data(std::string schema, std::string table, std::string data,
                                                             ImportFormat format, bool overwrite, bool confirm) const {
  if (read_only_) co_return std::unexpected(core::errors::ReadOnlyMode{"IMPORT"});
  const auto unconfirmed = [](std::string operation) {
    return std::unexpected(ZevrinDbError(core::errors::ConfirmationRequired{{std::move(operation)}, ""}));
  };
  if (overwrite && !confirm) co_return unconfirmed("IMPORT_OVERWRITE");
  if (format == ImportFormat::Sql && !confirm) co_return unconfirmed("IMPORT_SQL");
  co_return co_await run(std::move(schema), std::move(table), std::move(data), format, overwrite);
}

ImportEngine::Result<ImportResult> ImportEngine::import_csv(std::string schema, std::string table,
                                                            std::string data) const {
  return run(std::move(schema), std::move(table), std::move(data), ImportFormat::Csv, false);
}

ImportEngine::Result<ImportResult> ImportEngine::import_json(std::string schema, std::string table,
                                                             std::string data) const {
  return run(std::move(schema), std::move(table), std::move(data), ImportFormat::Json, false);
}

ImportEngine::Result<ImportResult> ImportEngine::import_sql(std::string schema, std::string table,
                                                            std::string data) const {
  return run(std::move(schema), std::move(table), std::move(data), ImportFormat::Sql, false);
}

ImportEngine::Result<ImportResult> ImportEngine::run(std::string schema, std::string table, std::string data,
                                                     ImportFormat format, bool overwriting) const {
  if (read_only_) co_return std::unexpected(core::errors::ReadOnlyMode{"IMPORT"});
  // Reading the input and every write run off the request's thread, in one
  // blocking task that owns what it uses.
  auto work = [driver = driver_, schema = std::move(schema), table = std::move(table), data = std::move(data), format,
               overwriting]() -> DbResult<ImportResult> {
    auto plan = make_plan(*driver, schema, table, data, format, overwriting);
    if (!plan) return std::unexpected(std::move(plan.error()));
    if (overwriting) return overwrite(*driver, schema, table, *plan);
    return append(*driver, schema, table, *plan);
  };
  co_return co_await core::run_blocking(std::move(work));
}

}  // namespace zevrindb::ops::data

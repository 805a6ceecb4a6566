#include "zevrindb/ops/data/import_engine.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <optional>
#include <utility>

#include <malloc.h>

#include <fmt/format.h>

#include "zevrindb/core/base64.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/core/sql_nul.hpp"
#include "zevrindb/ops/query/safety.hpp"
#include "import_values.hpp"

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

std::string lower_ascii(std::string_view text) {
  std::string lower(core::trim_white_space(text));
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return lower;
}

// Boolean columns whose server refuses the words true and false as text
// (MySQL's tinyint(1)); the others read them themselves.
bool is_boolean_type(std::string_view type) {
  const std::string lower = lower_ascii(type);
  return lower.starts_with("bool") || lower == "tinyint(1)";
}

// Columns that hold bytes, for the databases whose writers store the `\x`
// hex form as bytes. SQLite: a declared type naming BLOB (an untyped column
// keeps text as text).
bool is_binary_type(core::DatabaseType database, std::string_view type) {
  const std::string lower = lower_ascii(type);
  switch (database) {
    case core::DatabaseType::Postgres:
      return lower == "bytea";
    case core::DatabaseType::Mysql:
      return lower.find("blob") != std::string::npos || lower.starts_with("binary") || lower.starts_with("varbinary");
    case core::DatabaseType::Sqlite:
      return lower.find("blob") != std::string::npos;
    default:
      return false;
  }
}

struct ColumnKinds {
  std::vector<std::string> boolean;
  std::vector<std::string> binary;
  std::vector<JsonColumn> json;
  std::vector<std::string> real;  // SQLite's REAL columns
};

// Without the column list every field goes as text; the server still converts it.
ColumnKinds column_kinds(const core::DatabaseDriver& driver, std::string_view schema, std::string_view table) {
  ColumnKinds kinds;
  auto columns = driver.get_columns(schema, table);
  if (!columns) return kinds;
  const bool sqlite = driver.database_type() == core::DatabaseType::Sqlite;
  for (const core::Column& column : *columns) {
    if (is_boolean_type(column.data_type)) kinds.boolean.push_back(column.name);
    if (is_binary_type(driver.database_type(), column.data_type)) kinds.binary.push_back(column.name);
    if (sqlite && is_sqlite_real_type(column.data_type)) kinds.real.push_back(column.name);
  }
  kinds.json = json_columns(driver, schema, table, *columns);
  return kinds;
}

bool listed(const std::vector<std::string>& names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

// A value quoted in an error, cut short so that a long cell does not flood the list.
std::string shown_value(std::string_view value) {
  constexpr std::size_t kShown = 40;
  if (value.size() <= kShown) return std::string(value);
  return std::string(value.substr(0, kShown)) + "...";
}

std::string hex_text(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "\\x";
  out.reserve(2 + bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0xF]);
  }
  return out;
}

// The import's writes, one at a time, so that only a batch of rows is held at once.
class ItemSource {
 public:
  virtual ~ItemSource() = default;
  virtual std::optional<PlanItem> next() = 0;
  // Columns whose values are `\x` hex text standing for bytes.
  virtual std::span<const std::string> binary_columns() const { return {}; }
};

class CsvSource final : public ItemSource {
 public:
  CsvSource(std::vector<std::string> names, ColumnKinds kinds, CsvCursor cursor)
      : names_(std::move(names)), kinds_(std::move(kinds)), cursor_(std::move(cursor)) {
    for (const std::string& name : names_) {
      boolean_.push_back(listed(kinds_.boolean, name));
      binary_.push_back(listed(kinds_.binary, name));
      real_.push_back(listed(kinds_.real, name));
    }
  }

  static DbResult<std::unique_ptr<ItemSource>> open(const core::DatabaseDriver& driver, std::string_view schema,
                                                    std::string_view table, std::string_view data) {
    CsvCursor cursor(data);
    auto header = cursor.next();
    if (!header && !cursor.unterminated_line()) return std::unexpected(import_error("CSV is empty"));
    std::vector<std::string> names;
    if (header) {
      names.reserve(header->fields.size());
      for (CsvField& field : header->fields) names.push_back(std::move(field.text));
    }
    return std::make_unique<CsvSource>(std::move(names), column_kinds(driver, schema, table), std::move(cursor));
  }

  std::optional<PlanItem> next() override {
    auto record = cursor_.next();
    if (!record) {
      if (const auto line = cursor_.unterminated_line(); line && !told_unterminated_) {
        told_unterminated_ = true;
        return refused(fmt::format("Line {}: unterminated quoted field", *line));
      }
      return std::nullopt;
    }
    if (record->fields.size() != names_.size()) {
      return refused(
          fmt::format("Line {}: expected {} columns, got {}", record->line, names_.size(), record->fields.size()));
    }
    std::vector<JsonObject::Member> members;
    members.reserve(names_.size());
    for (std::size_t c = 0; c < names_.size(); ++c) {
      JsonValue value = csv_value(record->fields[c], boolean_[c]);
      if (binary_[c] && value.is_string()) {
        auto bytes = core::bytes_from_hex_text(value.as_string());
        if (!bytes) {
          return refused(fmt::format("Line {}: column \"{}\": \"{}\" is not \\x and hexadecimal digits", record->line,
                                     names_[c], shown_value(value.as_string())));
        }
        value = JsonValue(hex_text(*bytes));
      }
      // A JSON column's field is already its value's JSON text, which the server reads.
      if (real_[c] && value.is_string()) {
        if (auto number = sqlite_real_of_text(value.as_string())) value = std::move(*number);
      }
      members.emplace_back(names_[c], std::move(value));
    }
    return PlanItem{PlanItem::Kind::Row,
                    fmt::format("Line {}", record->line),
                    {},
                    JsonObject::from_distinct_members(std::move(members))};
  }

  std::span<const std::string> binary_columns() const override { return kinds_.binary; }

 private:
  std::vector<std::string> names_;
  ColumnKinds kinds_;
  CsvCursor cursor_;
  std::vector<bool> boolean_;
  std::vector<bool> binary_;
  std::vector<bool> real_;
  bool told_unterminated_ = false;
};

class JsonSource final : public ItemSource {
 public:
  JsonSource(JsonValue parsed, ColumnKinds kinds) : parsed_(std::move(parsed)), kinds_(std::move(kinds)) {}

  // `data` is let go once parsed.
  static DbResult<std::unique_ptr<ItemSource>> open(const core::DatabaseDriver& driver, std::string_view schema,
                                                    std::string_view table, std::string& data) {
    auto parsed = core::json::parse(data);
    std::string().swap(data);
    if (!parsed) return std::unexpected(import_error("Invalid JSON: " + parsed.error().with_path()));
    if (!parsed->is_array()) {
      return std::unexpected(import_error(fmt::format("Invalid JSON: expected an array, found {}",
                                                      parsed->is_object() ? "an object" : "another value")));
    }
    // Every element is looked at before anything is written.
    const auto& items = parsed->as_array();
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!items[i].is_object()) return std::unexpected(import_error(fmt::format("Row {}: expected JSON object", i)));
    }
    return std::make_unique<JsonSource>(std::move(*parsed), column_kinds(driver, schema, table));
  }

  std::optional<PlanItem> next() override {
    auto& items = parsed_.as_array();
    if (at_ >= items.size()) return std::nullopt;
    const std::size_t index = at_++;
    JsonObject row = std::move(items[index].as_object());
    items[index] = JsonValue();
    for (const std::string& column : kinds_.binary) {
      JsonValue* value = row.find(column);
      if (value == nullptr || value->is_null()) continue;
      // PostgreSQL's \x hex text is taken as well: no base64 text starts with a backslash.
      if (value->is_string() && core::bytes_from_hex_text(value->as_string())) {
        *value = JsonValue(hex_text(*core::bytes_from_hex_text(value->as_string())));
        continue;
      }
      std::optional<std::vector<std::uint8_t>> bytes;
      if (value->is_string()) bytes = core::base64::decode(value->as_string());
      if (!bytes) {
        const std::string shown = value->is_string() ? value->as_string() : core::json::to_compact(*value);
        return refused(fmt::format("Row {}: column \"{}\": \"{}\" is not base64", index, column, shown_value(shown)));
      }
      *value = JsonValue(hex_text(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())));
    }
    for (const JsonColumn& column : kinds_.json) {
      if (JsonValue* value = row.find(column.name)) *value = json_column_value(*value, column.nullable);
    }
    for (const std::string& column : kinds_.real) {
      JsonValue* value = row.find(column);
      if (value == nullptr || !value->is_string()) continue;
      if (auto number = sqlite_real_of_text(value->as_string())) *value = std::move(*number);
    }
    return PlanItem{PlanItem::Kind::Row, fmt::format("Row {}", index), {}, std::move(row)};
  }

  std::span<const std::string> binary_columns() const override { return kinds_.binary; }

 private:
  JsonValue parsed_;
  ColumnKinds kinds_;
  std::size_t at_ = 0;
};

class PlanSource final : public ItemSource {
 public:
  explicit PlanSource(Plan plan) : plan_(std::move(plan)) {}
  std::optional<PlanItem> next() override {
    if (at_ >= plan_.size()) return std::nullopt;
    return std::move(plan_[at_++]);
  }

 private:
  Plan plan_;
  std::size_t at_ = 0;
};

bool is_ending_transaction(std::string_view operation, bool commits_on_ddl) {
  static constexpr std::array kTransaction = {"BEGIN", "START", "COMMIT", "END", "ROLLBACK", "ABORT"};
  // Statements after which MySQL and MariaDB commit on their own.
  static constexpr std::array kImplicitCommit = {"ALTER",     "CREATE", "DROP",   "RENAME",   "TRUNCATE", "INSTALL",
                                                 "UNINSTALL", "GRANT",  "REVOKE", "LOCK",     "UNLOCK",   "ANALYZE",
                                                 "CACHE",     "CHECK",  "FLUSH",  "OPTIMIZE", "REPAIR",   "RESET"};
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
    const std::string_view operation = query::safety::operation_name(each.normalized());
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
      plan.push_back(refused(
          fmt::format("Statement {}: blocked dangerous operation ({}) — use confirmed import for destructive SQL",
                      number, fmt::join(labels, ", "))));
      continue;
    }
    if (overwrite) {
      if (auto breaker = transaction_breaker(statement, rules, commits_on_ddl)) {
        plan.push_back(
            refused(fmt::format("Statement {}: {} would end the overwrite's single transaction", number, *breaker)));
        continue;
      }
    }
    plan.push_back(
        PlanItem{PlanItem::Kind::Statement, fmt::format("Statement {}", number), std::string(statement), {}});
  }
  return plan;
}

DbResult<std::unique_ptr<ItemSource>> open_source(const core::DatabaseDriver& driver, std::string_view schema,
                                                  std::string_view table, std::string& data, ImportFormat format,
                                                  bool overwrite) {
  switch (format) {
    case ImportFormat::Csv:
      return CsvSource::open(driver, schema, table, data);
    case ImportFormat::Json:
      return JsonSource::open(driver, schema, table, data);
    case ImportFormat::Sql:
      if (auto clean = core::refuse_nul_in_sql(data); !clean) return std::unexpected(std::move(clean.error()));
      return std::make_unique<PlanSource>(plan_sql(driver, data, overwrite));
  }
  return std::unexpected(import_error("Unsupported format"));
}

// Rows are written a batch per transaction: a commit per row made an import
// of 100,000 rows a minute long, and on SQLite each commit waits for the disk.
// A batch the server refuses is rolled back whole and written again in
// halves, down to single rows, so that every good row still lands and every
// bad one is named, at a few transactions per bad row.
constexpr std::size_t kBatchRows = 10000;

struct Appender {
  const core::DatabaseDriver& driver;
  std::string_view schema;
  std::string_view table;
  std::span<const std::string> binary_columns;
  ImportResult result;
  // Off once the driver or table turned out to have no transactions.
  bool batched = true;

  // Without a transaction: a statement, or a row of a table that cannot roll back.
  void write_alone(const PlanItem& item) {
    if (item.kind == PlanItem::Kind::Refused) {
      result.errors.push_back(item.text);
      return;
    }
    DbResult<void> done;
    if (item.kind == PlanItem::Kind::Row) {
      done = binary_columns.empty() ? driver.insert_row(schema, table, item.row)
                                    : driver.insert_row_with_bytes(schema, table, item.row, binary_columns);
    } else if (auto ran = driver.execute(item.text); !ran) {
      done = std::unexpected(std::move(ran.error()));
    }
    if (done) {
      ++result.rows_imported;
    } else {
      result.errors.push_back(item.label + ": " + done.error().message());
    }
  }

  // False when the driver or table has no transactions (nothing was written then).
  bool write_rows(std::span<const PlanItem* const> rows) {
    std::vector<const JsonObject*> values;
    values.reserve(rows.size());
    for (const PlanItem* item : rows) values.push_back(&item->row);
    auto done = driver.write_table_transaction(schema, table, [&](const core::TableWriter& writer) {
      return writer.insert_rows(schema, table, values, binary_columns);
    });
    if (done) {
      result.rows_imported += rows.size();
      return true;
    }
    if (done.error().is<core::errors::NotSupported>()) return false;
    if (rows.size() == 1) {
      result.errors.push_back(rows.front()->label + ": " + done.error().message());
      return true;
    }
    const std::size_t half = rows.size() / 2;
    return write_rows(rows.first(half)) && write_rows(rows.subspan(half));
  }

  void flush(std::vector<PlanItem>& pending) {
    if (pending.empty()) return;
    std::vector<const PlanItem*> rows;
    rows.reserve(pending.size());
    for (const PlanItem& item : pending) rows.push_back(&item);
    if (!batched || !write_rows(rows)) {
      batched = false;
      for (const PlanItem& item : pending) write_alone(item);
    }
    pending.clear();
  }
};

ImportResult append(const core::DatabaseDriver& driver, std::string_view schema, std::string_view table,
                    ItemSource& source) {
  Appender appender{driver, schema, table, source.binary_columns(), {}, true};
  std::vector<PlanItem> pending;
  pending.reserve(kBatchRows);
  while (auto item = source.next()) {
    if (item->kind != PlanItem::Kind::Row) {
      // Statements keep their own commits: a script may hold its own transaction control.
      appender.flush(pending);
      appender.write_alone(*item);
      continue;
    }
    pending.push_back(std::move(*item));
    if (pending.size() == kBatchRows) appender.flush(pending);
  }
  appender.flush(pending);
  return std::move(appender.result);
}

DbResult<ImportResult> overwrite(const core::DatabaseDriver& driver, std::string_view schema, std::string_view table,
                                 ItemSource& source) {
  constexpr std::string_view kRolledBack = "Overwrite rolled back, table unchanged: ";
  const std::string target = driver.quote_identifier(schema) + "." + driver.quote_identifier(table);
  std::optional<ZevrinDbError> failure;  // set by the work: the answer when the transaction rolled back
  bool finished = false;
  std::uint64_t written = 0;
  auto work = [&](const core::TableWriter& writer) -> DbResult<void> {
    if (auto cleared = writer.execute("DELETE FROM " + target); !cleared) {
      failure = import_error("Failed to clear table: " + cleared.error().message());
      return std::unexpected(std::move(cleared.error()));
    }
    std::vector<PlanItem> pending;
    // One batch's rows go in one call behind a savepoint; when it fails, the
    // rows are written again one at a time to name the one refused.
    const auto write_pending = [&]() -> DbResult<void> {
      if (pending.empty()) return {};
      std::vector<const JsonObject*> values;
      values.reserve(pending.size());
      for (const PlanItem& item : pending) values.push_back(&item.row);
      const bool marked = pending.size() > 1 && writer.execute("SAVEPOINT zevrindb_import_batch").has_value();
      auto done = writer.insert_rows(schema, table, values, source.binary_columns());
      if (!done) {
        failure = import_error(fmt::format("{}{}: {}", kRolledBack, pending.front().label, done.error().message()));
        if (marked && writer.execute("ROLLBACK TO SAVEPOINT zevrindb_import_batch")) {
          for (std::size_t i = 0; i < pending.size(); ++i) {
            auto alone = writer.insert_rows(schema, table, std::span(&values[i], 1), source.binary_columns());
            if (!alone) {
              failure = import_error(fmt::format("{}{}: {}", kRolledBack, pending[i].label, alone.error().message()));
              break;
            }
          }
        }
        return done;
      }
      written += pending.size();
      pending.clear();
      return {};
    };
    while (auto item = source.next()) {
      if (item->kind == PlanItem::Kind::Refused) {
        failure = import_error(std::string(kRolledBack) + item->text);
        return std::unexpected(*failure);
      }
      if (item->kind == PlanItem::Kind::Statement) {
        if (auto flushed = write_pending(); !flushed) return flushed;
        if (auto ran = writer.execute(item->text); !ran) {
          failure = import_error(fmt::format("{}{}: {}", kRolledBack, item->label, ran.error().message()));
          return ran;
        }
        ++written;
        continue;
      }
      pending.push_back(std::move(*item));
      if (pending.size() == kBatchRows) {
        if (auto flushed = write_pending(); !flushed) return flushed;
      }
    }
    if (auto flushed = write_pending(); !flushed) return flushed;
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
  return ImportResult{written, {}};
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
               overwriting]() mutable -> DbResult<ImportResult> {
    auto source = open_source(*driver, schema, table, data, format, overwriting);
    if (!source) return std::unexpected(std::move(source.error()));
    auto done = overwriting ? overwrite(*driver, schema, table, **source) : append(*driver, schema, table, **source);
    source->reset();
    std::string().swap(data);
    // A large import's pieces are freed in many small blocks: give the pages back.
    malloc_trim(0);
    return done;
  };
  co_return co_await core::run_blocking(std::move(work));
}

}  // namespace zevrindb::ops::data

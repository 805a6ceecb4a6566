#include "zevrindb/ops/data/import_engine.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "zevrindb/base/heap.hpp"
#include "zevrindb/core/base64.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/core/sql_nul.hpp"
#include "import_values.hpp"
#include "zevrindb/ops/data/sql_import_target.hpp"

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
  // What an error calls it ("Line 4", "Row 2", "Statement 3"), written only
  // for an error: formatting it for every row cost more than parsing the row.
  std::string_view noun;
  std::uint64_t number = 0;
  std::string text;  // the statement, or the whole refusal text
  JsonObject row;

  std::string label() const { return fmt::format("{} {}", noun, number); }
};

using Plan = std::vector<PlanItem>;

PlanItem refused(std::string text) { return PlanItem{PlanItem::Kind::Refused, {}, 0, std::move(text), {}}; }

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
      JsonValue value = csv_value(std::move(record->fields[c]), boolean_[c]);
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
    return PlanItem{
        PlanItem::Kind::Row, "Line", record->line, {}, JsonObject::from_distinct_members(std::move(members))};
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
    return PlanItem{PlanItem::Kind::Row, "Row", index, {}, std::move(row)};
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

// Every statement is read before any runs: a script with a statement that
// would write outside the chosen table, or whose effect cannot be seen from
// its text, runs nothing (sql_import_target.hpp says what is taken). The
// danger labels of the query rail play no part: the import was confirmed.
DbResult<Plan> plan_sql(const core::DatabaseDriver& driver, std::string_view schema, std::string_view table,
                        std::string_view data) {
  SqlImportTable target;
  target.database = driver.database_type();
  target.rules = driver.sql_lexical_rules();
  target.schema = schema;
  target.table = table;
  target.quoted = driver.quote_identifier(schema) + "." + driver.quote_identifier(table);
  // Without the column list an UPDATE or DELETE names no known column and is refused.
  if (auto columns = driver.get_columns(schema, table)) {
    for (const core::Column& column : *columns) target.columns.push_back(column.name);
  }
  SqlImportPlan checked = plan_sql_import(data, target);
  if (!checked.refusals.empty()) {
    std::string text = "SQL refused, nothing was run: " + checked.refusals.front();
    if (checked.refusals.size() > 1)
      text += fmt::format(" (and {} more statements refused)", checked.refusals.size() - 1);
    return std::unexpected(import_error(std::move(text)));
  }
  Plan plan;
  plan.reserve(checked.statements.size());
  for (SqlImportStatement& statement : checked.statements) {
    plan.push_back(PlanItem{PlanItem::Kind::Statement, "Statement", statement.number, std::move(statement.text), {}});
  }
  return plan;
}

DbResult<std::unique_ptr<ItemSource>> open_source(const core::DatabaseDriver& driver, std::string_view schema,
                                                  std::string_view table, std::string& data, ImportFormat format) {
  switch (format) {
    case ImportFormat::Csv:
      return CsvSource::open(driver, schema, table, data);
    case ImportFormat::Json:
      return JsonSource::open(driver, schema, table, data);
    case ImportFormat::Sql: {
      if (auto clean = core::refuse_nul_in_sql(data); !clean) return std::unexpected(std::move(clean.error()));
      auto plan = plan_sql(driver, schema, table, data);
      if (!plan) return std::unexpected(std::move(plan.error()));
      return std::make_unique<PlanSource>(std::move(*plan));
    }
  }
  return std::unexpected(import_error("Unsupported format"));
}

constexpr std::string_view kLogTarget = "zevrindb_ops::data::import_engine";

// Raised when the request that started the import went away: the import
// stops before its next write.
using StopFlag = std::atomic<bool>;

// What ended an import before its end: the database went away, or its
// client did. `stored` counts what was committed before; `unsure` what a
// commit cut off by the loss may or may not have stored.
ZevrinDbError ended_early(const ZevrinDbError& lost, std::uint64_t stored, std::uint64_t unsure, bool statements) {
  const std::string_view noun = statements ? "statements" : "rows";
  if (!lost.is<core::errors::Connection>()) {
    core::logging::warn(kLogTarget, "import cancelled: its request went away",
                        {core::logging::field("stored", stored), core::logging::field("unit", noun)});
    return import_error(fmt::format("Import cancelled: its request went away; {} {} were stored before", stored, noun));
  }
  core::logging::warn(kLogTarget, "import stopped: the database went away",
                      {core::logging::field("stored", stored), core::logging::field("unsure", unsure),
                       core::logging::field("unit", noun)});
  const auto* connection = lost.get_if<core::errors::Connection>();
  std::string text = fmt::format("Import stopped, the database went away ({}): {} {} were stored before it did",
                                 connection->message, stored, noun);
  if (unsure > 0)
    text += fmt::format("; whether the {} {} being committed then were stored is not known", unsure, noun);
  return import_error(text + "; nothing was written after");
}

ZevrinDbError cancelled() { return import_error("the request went away"); }

// Rows, and statements, are written a batch per transaction: a commit per
// row made an import of 100,000 rows a minute long, and on SQLite each
// commit waits for the disk. A batch the server refuses is rolled back whole
// and written again in halves, down to single items, so that every good one
// still lands and every bad one is named, at a few transactions per bad one.
// A batch that fails because the database went away (the driver's
// Connection error) ends the import at once.
constexpr std::size_t kBatchRows = 10000;

struct Appender {
  enum class Outcome : std::uint8_t { Written, NoTransactions, Ended };

  const core::DatabaseDriver& driver;
  std::string_view schema;
  std::string_view table;
  std::span<const std::string> binary_columns;
  const StopFlag& stop;
  ImportResult result;
  // Off once the driver or table turned out to have no transactions.
  bool batched = true;
  bool statements = false;
  // Set when the import ends early; nothing is written after.
  std::optional<ZevrinDbError> ended;
  std::uint64_t unsure = 0;

  bool stopped() {
    if (!ended && stop.load()) ended = cancelled();
    return ended.has_value();
  }

  // Without a transaction: a row of a table that cannot roll back, or a refusal.
  void write_alone(const PlanItem& item) {
    if (item.kind == PlanItem::Kind::Refused) {
      result.errors.push_back(item.text);
      return;
    }
    if (stopped()) return;
    DbResult<void> done;
    if (item.kind == PlanItem::Kind::Row) {
      done = binary_columns.empty() ? driver.insert_row(schema, table, item.row)
                                    : driver.insert_row_with_bytes(schema, table, item.row, binary_columns);
    } else if (auto ran = driver.execute(item.text); !ran) {
      done = std::unexpected(std::move(ran.error()));
    }
    if (done) {
      ++result.rows_imported;
    } else if (done.error().is<core::errors::Connection>()) {
      ended = std::move(done.error());
    } else {
      result.errors.push_back(item.label() + ": " + done.error().message());
    }
  }

  Outcome write_batch(std::span<const PlanItem* const> items) {
    while (true) {
      if (stopped()) return Outcome::Ended;
      bool written = false;                   // the work ended well: a failure after it is the commit's
      std::optional<std::size_t> refused_at;  // the statement the server refused
      auto done = driver.write_table_transaction(schema, table, [&](const core::TableWriter& writer) -> DbResult<void> {
        if (items.front()->kind == PlanItem::Kind::Statement) {
          std::vector<std::string_view> texts;
          texts.reserve(items.size());
          for (const PlanItem* item : items) texts.push_back(item->text);
          auto run = writer.execute_each(texts);
          if (run.failure) {
            refused_at = run.ran;
            return std::unexpected(std::move(*run.failure));
          }
        } else {
          std::vector<const JsonObject*> values;
          values.reserve(items.size());
          for (const PlanItem* item : items) values.push_back(&item->row);
          if (auto inserted = writer.insert_rows(schema, table, values, binary_columns); !inserted) return inserted;
        }
        written = true;
        return {};
      });
      if (done) {
        result.rows_imported += items.size();
        return Outcome::Written;
      }
      if (done.error().is<core::errors::NotSupported>()) return Outcome::NoTransactions;
      if (done.error().is<core::errors::Connection>()) {
        if (written) unsure = items.size();
        ended = std::move(done.error());
        return Outcome::Ended;
      }
      if (items.size() == 1) {
        result.errors.push_back(items.front()->label() + ": " + done.error().message());
        return Outcome::Written;
      }
      // Statements name the one refused: those before it are written again
      // on their own, it is reported with the server's message, and the
      // batch goes on after it.
      if (refused_at && *refused_at < items.size()) {
        const std::size_t at = *refused_at;
        if (at > 0) {
          if (const Outcome before = write_batch(items.first(at)); before != Outcome::Written) return before;
        }
        result.errors.push_back(items[at]->label() + ": " + done.error().message());
        items = items.subspan(at + 1);
        if (items.empty()) return Outcome::Written;
        continue;
      }
      const std::size_t half = items.size() / 2;
      const Outcome first = write_batch(items.first(half));
      if (first != Outcome::Written) return first;
      return write_batch(items.subspan(half));
    }
  }

  void flush(std::vector<PlanItem>& pending) {
    if (pending.empty()) return;
    std::vector<const PlanItem*> items;
    items.reserve(pending.size());
    for (const PlanItem& item : pending) items.push_back(&item);
    if (!batched || write_batch(items) == Outcome::NoTransactions) {
      batched = false;
      for (const PlanItem& item : pending) write_alone(item);
    }
    pending.clear();
  }
};

// The source's items read on a thread of their own, a group at a time, so
// that the next batch is parsed while the database writes this one (on
// SQLite while a commit waits for the disk). A group is the items of one
// batch, all of one kind, or a refusal alone, in the source's order. At most
// one group waits ready: three batches are held at most.
class ReadAhead {
 public:
  explicit ReadAhead(ItemSource& source) : source_(source), reader_([this] { read(); }) {}
  ~ReadAhead() {
    {
      const std::lock_guard lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    reader_.join();
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next group; empty after the last. What the reader threw is thrown here.
  std::vector<PlanItem> next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ready_.has_value() || finished_; });
    if (!ready_) {
      if (thrown_) std::rethrow_exception(thrown_);
      return {};
    }
    std::vector<PlanItem> group = std::move(*ready_);
    ready_.reset();
    changed_.notify_all();
    return group;
  }

 private:
  void read() {
    try {
      std::vector<PlanItem> group;
      // False when the writer has gone.
      const auto hand_over = [&] {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !ready_ || quit_; });
        if (quit_) return false;
        ready_ = std::exchange(group, {});
        changed_.notify_all();
        return true;
      };
      // A writer gone stops the reading within an item, not a batch later.
      while (!quit_.load(std::memory_order_relaxed)) {
        auto item = source_.next();
        if (!item) break;
        const bool alone = item->kind == PlanItem::Kind::Refused;
        if (!group.empty() && (alone || group.front().kind != item->kind) && !hand_over()) return;
        if (group.empty() && !alone) group.reserve(kBatchRows);
        group.push_back(std::move(*item));
        if ((alone || group.size() == kBatchRows) && !hand_over()) return;
      }
      if (!group.empty() && !hand_over()) return;
    } catch (...) {
      const std::lock_guard lock(mutex_);
      thrown_ = std::current_exception();
    }
    const std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
  }

  ItemSource& source_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::vector<PlanItem>> ready_;
  bool finished_ = false;
  std::atomic<bool> quit_ = false;  // set under the mutex, read without it between items
  std::exception_ptr thrown_;
  std::thread reader_;  // last: it starts once the rest is made
};

DbResult<ImportResult> append(const core::DatabaseDriver& driver, std::string_view schema, std::string_view table,
                              ItemSource& source, const StopFlag& stop) {
  Appender appender{driver, schema, table, source.binary_columns(), stop, {}, true, false, std::nullopt, 0};
  ReadAhead ahead(source);
  while (!appender.ended) {
    std::vector<PlanItem> group = ahead.next();
    if (group.empty()) break;
    if (group.front().kind == PlanItem::Kind::Refused) {
      appender.write_alone(group.front());
      continue;
    }
    appender.statements = group.front().kind == PlanItem::Kind::Statement;
    appender.flush(group);
  }
  if (appender.ended) {
    return std::unexpected(
        ended_early(*appender.ended, appender.result.rows_imported, appender.unsure, appender.statements));
  }
  return std::move(appender.result);
}

DbResult<ImportResult> overwrite(const core::DatabaseDriver& driver, std::string_view schema, std::string_view table,
                                 ItemSource& source, const StopFlag& stop) {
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
    // One batch's statements go in one call that names the one refused. One
    // batch's rows go in one call behind a savepoint; when it fails, the
    // rows are written again one at a time to name the one refused.
    const auto write_pending = [&]() -> DbResult<void> {
      if (pending.empty()) return {};
      if (stop.load()) {
        failure = import_error("Import cancelled: its request went away; the overwrite was rolled back");
        return std::unexpected(cancelled());
      }
      if (pending.front().kind == PlanItem::Kind::Statement) {
        std::vector<std::string_view> texts;
        texts.reserve(pending.size());
        for (const PlanItem& item : pending) texts.push_back(item.text);
        auto run = writer.execute_each(texts);
        if (run.failure) {
          failure =
              import_error(fmt::format("{}{}: {}", kRolledBack, pending[run.ran].label(), run.failure->message()));
          return std::unexpected(std::move(*run.failure));
        }
        written += pending.size();
        pending.clear();
        return {};
      }
      std::vector<const JsonObject*> values;
      values.reserve(pending.size());
      for (const PlanItem& item : pending) values.push_back(&item.row);
      const bool marked = pending.size() > 1 && writer.execute("SAVEPOINT zevrindb_import_batch").has_value();
      auto done = writer.insert_rows(schema, table, values, source.binary_columns());
      if (!done) {
        failure = import_error(fmt::format("{}{}: {}", kRolledBack, pending.front().label(), done.error().message()));
        if (marked && writer.execute("ROLLBACK TO SAVEPOINT zevrindb_import_batch")) {
          for (std::size_t i = 0; i < pending.size(); ++i) {
            auto alone = writer.insert_rows(schema, table, std::span(&values[i], 1), source.binary_columns());
            if (!alone) {
              failure = import_error(fmt::format("{}{}: {}", kRolledBack, pending[i].label(), alone.error().message()));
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
      // A batch holds items of one kind.
      if (!pending.empty() && pending.front().kind != item->kind) {
        if (auto flushed = write_pending(); !flushed) return flushed;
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
    if (const auto* lost = done.error().get_if<core::errors::Connection>()) {
      core::logging::warn(kLogTarget, "overwrite stopped: the database went away",
                          {core::logging::field("committing", finished)});
      return std::unexpected(import_error(
          finished ? fmt::format("Overwrite stopped, the database went away ({}) at its commit: whether the table "
                                 "was replaced is not known",
                                 lost->message)
                   : fmt::format("Overwrite stopped, the database went away ({}): nothing of it was stored, the "
                                 "table is as it was",
                                 lost->message)));
    }
    if (failure) return std::unexpected(std::move(*failure));
    // The commit itself refused (a deferred constraint): the server undid it all.
    if (finished) return std::unexpected(import_error(std::string(kRolledBack) + done.error().message()));
    return std::unexpected(std::move(done.error()));
  }
  return ImportResult{written, {}};
}

// Raises the import's stop flag when the awaiting request is dropped before
// the import ends (its client went away), as a query is cancelled then.
class StopOnDrop {
 public:
  explicit StopOnDrop(std::shared_ptr<StopFlag> flag) : flag_(std::move(flag)) {}
  ~StopOnDrop() {
    if (flag_) flag_->store(true);
  }
  StopOnDrop(const StopOnDrop&) = delete;
  StopOnDrop& operator=(const StopOnDrop&) = delete;
  void disarm() { flag_.reset(); }

 private:
  std::shared_ptr<StopFlag> flag_;
};
}  // namespace

namespace {

// The null or boolean an unquoted field stands for; none for a text.
std::optional<JsonValue> csv_word(const CsvField& field, bool boolean_column) {
  if (field.quoted) return std::nullopt;
  const std::string_view text = field.text;
  if (text.empty() || equals_ignoring_case(text, "null")) return JsonValue();
  if (boolean_column) {
    if (equals_ignoring_case(text, "true")) return JsonValue(true);
    if (equals_ignoring_case(text, "false")) return JsonValue(false);
  }
  return std::nullopt;
}

}  // namespace

JsonValue csv_value(const CsvField& field, bool boolean_column) {
  if (auto word = csv_word(field, boolean_column)) return std::move(*word);
  return JsonValue(field.text);
}

JsonValue csv_value(CsvField&& field, bool boolean_column) {
  if (auto word = csv_word(field, boolean_column)) return std::move(*word);
  return JsonValue(std::move(field.text));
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
  auto stop = std::make_shared<StopFlag>(false);
  StopOnDrop stop_on_drop(stop);
  // Reading the input and every write run off the request's thread, in one
  // blocking task that owns what it uses.
  auto work = [driver = driver_, schema = std::move(schema), table = std::move(table), data = std::move(data), format,
               overwriting, stop]() mutable -> DbResult<ImportResult> {
    auto source = open_source(*driver, schema, table, data, format);
    if (!source) return std::unexpected(std::move(source.error()));
    auto done = overwriting ? overwrite(*driver, schema, table, **source, *stop)
                            : append(*driver, schema, table, **source, *stop);
    source->reset();
    std::string().swap(data);
    // A large import's pieces are freed in many small blocks: give the pages back.
    base::return_free_heap();
    return done;
  };
  auto done = co_await core::run_blocking(std::move(work));
  stop_on_drop.disarm();
  co_return done;
}

}  // namespace zevrindb::ops::data

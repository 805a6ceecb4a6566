// DataManager over a stub driver: the page adjustments and when a count is
// made, and the refusals that must happen before the driver is reached. The
// same operations on the real servers are in tests/integration.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../support/pipeline_test_support.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/ops/data/data_manager.hpp"
#include "zevrindb/ops/data/export_engine.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/traits/table_stream.hpp"

#include <regex>

namespace zevrindb::ops::data {
namespace {

using core::CellValue;
using core::DbResult;
using query::testing::run_sync;

// Records the row calls; every other operation is unused here.
class StubDriver : public core::DatabaseDriver {
 public:
  std::optional<std::uint64_t> page_total;  // what get_rows puts in total_rows
  bool count_fails = false;
  // The table of the row edits: `id`, the key, and `a`.
  core::RowIdentity identity{.columns = {{.name = "id",
                                          .data_type = "integer",
                                          .nullable = false,
                                          .default_value = std::nullopt,
                                          .is_primary_key = true},
                                         {.name = "a",
                                          .data_type = "integer",
                                          .nullable = true,
                                          .default_value = std::nullopt,
                                          .is_primary_key = false}},
                             .unique_keys = {}};
  // What the counted edits answer; none: they are not supported.
  std::optional<std::uint64_t> counted;

  mutable std::mutex mutex;
  mutable std::vector<core::RowQueryOptions> pages_asked;
  mutable std::vector<std::size_t> counts_asked;  // number of filters of each count
  mutable int writes = 0;
  mutable int counted_writes = 0;  // edits that were counted (kept only when one row)

  core::DatabaseType database_type() const override { return core::DatabaseType::Sqlite; }
  DbResult<void> test_connection() const override { return {}; }
  DbResult<void> disconnect() const override { return {}; }
  DbResult<std::vector<std::string>> list_schemas() const override { return std::vector<std::string>{}; }
  DbResult<std::vector<core::Table>> list_tables(std::string_view) const override { return std::vector<core::Table>{}; }
  DbResult<std::vector<core::Column>> get_columns(std::string_view, std::string_view) const override {
    return std::vector<core::Column>{};
  }
  DbResult<std::vector<core::Constraint>> get_constraints(std::string_view, std::string_view) const override {
    return std::vector<core::Constraint>{};
  }
  DbResult<std::vector<core::ForeignKey>> get_foreign_keys(std::string_view, std::string_view) const override {
    return std::vector<core::ForeignKey>{};
  }
  DbResult<std::vector<core::Index>> get_indexes(std::string_view, std::string_view) const override {
    return std::vector<core::Index>{};
  }
  DbResult<core::ExecutionResult> execute_with_max_rows(std::string_view, std::uint32_t) const override {
    return std::unexpected(core::ZevrinDbError::not_supported("execute"));
  }
  DbResult<core::QueryResult> get_rows(std::string_view, std::string_view,
                                       const core::RowQueryOptions& options) const override {
    std::lock_guard lock(mutex);
    pages_asked.push_back(options);
    core::QueryResult page;
    core::Column id;
    id.name = "id";
    id.data_type = "integer";
    page.columns.push_back(id);
    page.rows.push_back({CellValue::integer(1)});
    page.total_rows = page_total;
    return page;
  }
  DbResult<std::uint64_t> count_rows(std::string_view, std::string_view,
                                     std::span<const core::Filter> filters) const override {
    std::lock_guard lock(mutex);
    counts_asked.push_back(filters.size());
    if (count_fails) return std::unexpected(core::ZevrinDbError::query("statement timeout"));
    return 4242;
  }
  DbResult<void> insert_row(std::string_view, std::string_view, const core::json::JsonObject&) const override {
    return wrote();
  }
  DbResult<void> update_row(std::string_view, std::string_view, const core::PrimaryKey&,
                            const core::json::JsonObject&) const override {
    return wrote();
  }
  DbResult<void> delete_row(std::string_view, std::string_view, const core::PrimaryKey&) const override {
    return wrote();
  }
  DbResult<core::RowIdentity> row_identity(std::string_view, std::string_view) const override { return identity; }
  DbResult<std::uint64_t> update_one_row(std::string_view, std::string_view, const core::PrimaryKey&,
                                         const core::json::JsonObject&) const override {
    return counted_write();
  }
  DbResult<std::uint64_t> delete_one_row(std::string_view, std::string_view, const core::PrimaryKey&) const override {
    return counted_write();
  }
  DbResult<void> create_table(std::string_view, std::string_view,
                              std::span<const core::ColumnDefinition>) const override {
    return {};
  }
  core::DatabaseMetadata database_metadata() const override { return {}; }
  std::string quote_identifier(std::string_view identifier) const override { return std::string(identifier); }
  std::string_view default_schema() const override { return "main"; }

 private:
  DbResult<void> wrote() const {
    std::lock_guard lock(mutex);
    ++writes;
    return {};
  }
  DbResult<std::uint64_t> counted_write() const {
    if (!counted) return std::unexpected(core::ZevrinDbError::not_supported("update_one_row on Sqlite"));
    std::lock_guard lock(mutex);
    ++counted_writes;
    return *counted;
  }
};

core::RowQueryOptions options_of(std::string_view query) {
  auto options = core::RowQueryOptions::from_query_string(query);
  EXPECT_TRUE(options) << query;
  return options.value_or(core::RowQueryOptions{});
}

TEST(DataManagerPages, PageAndSizeAreAdjustedBeforeTheDriverSeesThem) {
  struct Case {
    std::string_view query;
    std::uint32_t page;
    std::uint32_t page_size;
  };
  const Case cases[] = {
      {"", 1, 50},
      {"page=0&page_size=1000", 1, 500},
      {"page=3&page_size=500", 3, 500},
      {"page=2&page_size=501", 2, 500},
      {"page_size=0", 1, 0},  // passed on as it is
  };
  for (const Case& c : cases) {
    auto driver = std::make_shared<StubDriver>();
    const DataManager manager(driver);
    auto page = run_sync(manager.get_rows("main", "t", options_of(c.query)));
    ASSERT_TRUE(page) << c.query;
    ASSERT_EQ(driver->pages_asked.size(), 1u);
    EXPECT_EQ(driver->pages_asked[0].page, c.page) << c.query;
    EXPECT_EQ(driver->pages_asked[0].page_size, c.page_size) << c.query;
  }
}

TEST(DataManagerPages, CountIsMadeOnlyWhenNeededAndItsFailureKeepsThePage) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> driver_total;
    bool skip_count;
    bool count_fails;
    std::size_t counts;
    std::optional<std::uint64_t> total;
  };
  const Case cases[] = {
      {"counted", std::nullopt, false, false, 1, 4242},
      {"driver already counted", 7, false, false, 0, 7},
      {"skip_count", std::nullopt, true, false, 0, std::nullopt},
      {"skip_count keeps the driver's own total", 7, true, false, 0, 7},
      {"failed count", std::nullopt, false, true, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    auto driver = std::make_shared<StubDriver>();
    driver->page_total = c.driver_total;
    driver->count_fails = c.count_fails;
    core::RowQueryOptions options =
        options_of(R"(filters=[{"column":"id","operator":">","value":0},{"column":"id","operator":"<","value":9}])");
    options.skip_count = c.skip_count;
    auto page = run_sync(DataManager(driver).get_rows("main", "t", std::move(options)));
    ASSERT_TRUE(page) << c.name;
    EXPECT_EQ(page->rows.size(), 1u) << c.name;
    EXPECT_EQ(page->total_rows, c.total) << c.name;
    ASSERT_EQ(driver->counts_asked.size(), c.counts) << c.name;
    if (c.counts == 1) {
      EXPECT_EQ(driver->counts_asked[0], 2u) << c.name << ": the count gets the page's filters";
    }
  }
}

TEST(DataManagerWrites, RefusalsComeBeforeTheDriver) {
  const core::PrimaryKey no_column{core::PrimaryKey::Composite{}};
  const core::PrimaryKey id_key = json_to_primary_key(core::json::JsonObject{{"id", 7}});

  struct Case {
    const char* name;
    bool read_only;
    std::function<DataManager::Result<void>(const DataManager&)> write;
    std::string message;
  };
  const Case cases[] = {
      {"insert on a read-only session", true,
       [](const DataManager& m) { return m.insert_row("main", "t", {{"a", 1}}); },
       "Refused: INSERT changes data, and this connection is read-only"},
      {"update on a read-only session", true,
       [&](const DataManager& m) { return m.update_row("main", "t", id_key, {{"a", 1}}); },
       "Refused: UPDATE changes data, and this connection is read-only"},
      {"delete on a read-only session", true, [&](const DataManager& m) { return m.delete_row("main", "t", id_key); },
       "Refused: DELETE changes data, and this connection is read-only"},
      {"update without key columns", false,
       [&](const DataManager& m) { return m.update_row("main", "t", no_column, {{"a", 1}}); },
       "Primary key must have at least one column."},
      {"delete without key columns", false, [&](const DataManager& m) { return m.delete_row("main", "t", no_column); },
       "Primary key must have at least one column."},
  };
  for (const Case& c : cases) {
    auto driver = std::make_shared<StubDriver>();
    const DataManager manager(driver, c.read_only);
    auto written = run_sync(c.write(manager));
    ASSERT_FALSE(written) << c.name;
    EXPECT_EQ(written.error().message(), c.message) << c.name;
    EXPECT_EQ(driver->writes, 0) << c.name;
  }

  // The read-only mark stops writes only; pages are still read.
  auto driver = std::make_shared<StubDriver>();
  const DataManager read_only(driver, true);
  EXPECT_TRUE(run_sync(read_only.get_rows("main", "t", {})));
  EXPECT_TRUE(run_sync(DataManager(driver).delete_row("main", "t", id_key)));
  EXPECT_EQ(driver->writes, 1);
}

core::Column column(std::string name, bool nullable, bool key = false) {
  return {.name = std::move(name),
          .data_type = "integer",
          .nullable = nullable,
          .default_value = std::nullopt,
          .is_primary_key = key};
}

// The key rules, on the tables of each shape, and what happens where the
// driver cannot count the rows it touches (as SQL Server and Oracle here).
TEST(DataManagerWrites, TheKeyMustNameOneRowOfTheTable) {
  const core::RowIdentity composite{.columns = {column("p", false, true), column("t", false, true), column("n", true)},
                                    .unique_keys = {}};
  const core::RowIdentity unique_only{.columns = {column("code", false), column("n", true)}, .unique_keys = {{"code"}}};
  const core::RowIdentity keyless{.columns = {column("a", true), column("b", true)}, .unique_keys = {}};
  enum class Outcome { Counted, Plain, Refused };
  struct Case {
    const char* name;
    const core::RowIdentity& table;
    std::string_view key;
    std::optional<std::uint64_t> counted;  // none: the driver cannot count
    Outcome outcome;
    std::string message;  // the error's, for a failed edit
  };
  const Case cases[] = {
      {"whole composite key, counted", composite, R"({"t": 2, "p": 1})", 1, Outcome::Counted, ""},
      {"whole composite key, plain", composite, R"({"p": 1, "t": 2})", std::nullopt, Outcome::Plain, ""},
      {"part of the key", composite, R"({"p": 1})", 1, Outcome::Refused,
       "The key (p) does not name one row of s.t: give its primary key (p, t)."},
      {"key and another column", composite, R"({"p": 1, "t": 2, "n": 3})", 1, Outcome::Refused,
       "The key (p, t, n) does not name one row of s.t: give its primary key (p, t)."},
      {"a column the table lacks", composite, R"({"p": 1, "x": 2})", 1, Outcome::Refused,
       "The key names a column that s.t does not have; to name one row, give its primary key (p, t). Unknown: x."},
      {"unique key", unique_only, R"({"code": 4})", std::nullopt, Outcome::Plain, ""},
      {"all columns of a table with a unique key", unique_only, R"({"code": 4, "n": null})", std::nullopt,
       Outcome::Plain, ""},
      {"nullable column of a table with a unique key", unique_only, R"({"n": 4})", 1, Outcome::Refused,
       "The key (n) does not name one row of s.t: give a unique key (code) or all its columns (code, n)."},
      {"all columns of a keyless table", keyless, R"({"a": 1, "b": 2})", 1, Outcome::Counted, ""},
      {"equal rows of a keyless table", keyless, R"({"a": 1, "b": 2})", 2, Outcome::Counted,
       "Query failed: The key matches 2 rows of s.t, not one: the update would have changed 2 rows, so it was rolled "
       "back and nothing changed."},
      {"no row", keyless, R"({"a": 1, "b": 2})", 0, Outcome::Counted,
       "Query failed: No row matched the given primary key; it may have been changed or deleted."},
      {"keyless table where rows cannot be counted", keyless, R"({"a": 1, "b": 2})", std::nullopt, Outcome::Refused,
       "Not supported: editing a row of s.t by all its columns, as the table has no primary or unique key: equal "
       "rows would all change, and here the rows an edit touches cannot be counted and rolled back (update_one_row "
       "on Sqlite)"},
      {"part of a keyless table's columns", keyless, R"({"a": 1})", 1, Outcome::Refused,
       "The key (a) does not name one row of s.t: give all its columns (a, b)."},
  };
  for (const Case& c : cases) {
    auto driver = std::make_shared<StubDriver>();
    driver->identity = c.table;
    driver->counted = c.counted;
    auto body = core::json::parse(c.key);
    ASSERT_TRUE(body) << c.name;
    auto updated =
        run_sync(DataManager(driver).update_row("s", "t", json_to_primary_key(body->as_object()), {{"n", 9}}));
    EXPECT_EQ(updated ? "" : updated.error().message(), c.message) << c.name;
    EXPECT_EQ(driver->counted_writes, c.outcome == Outcome::Counted ? 1 : 0) << c.name;
    EXPECT_EQ(driver->writes, c.outcome == Outcome::Plain ? 1 : 0) << c.name;
  }

  auto driver = std::make_shared<StubDriver>();
  driver->identity = {};
  auto missing = run_sync(DataManager(driver).delete_row("Chinook", "Track", json_to_primary_key({{"id", 1}})));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Not found: table Track in schema Chinook");
  EXPECT_EQ(driver->writes + driver->counted_writes, 0);
}

TEST(JsonToPrimaryKey, EachMemberBecomesOnePairInBodyOrder) {
  struct Case {
    std::string_view body;
    core::PrimaryKey::Composite pairs;
  };
  const Case cases[] = {
      {R"({"id": 7})", {{"id", CellValue::integer(7)}}},
      {R"({"id": "7"})", {{"id", CellValue::text("7")}}},
      {R"({"id": 7.5})", {{"id", CellValue::floating(7.5)}}},
      {R"({"id": 7.0})", {{"id", CellValue::floating(7.0)}}},
      {R"({"id": null})", {{"id", CellValue::null()}}},
      {R"({"id": true})", {{"id", CellValue::boolean(true)}}},
      {R"({"id": [1, 2]})", {{"id", CellValue::text("[1,2]")}}},
      {R"({"id": {"a": [true, null]}})", {{"id", CellValue::text(R"({"a":[true,null]})")}}},
      {R"({"id": -9223372036854775808})", {{"id", CellValue::integer(INT64_MIN)}}},
      {R"({"id": 9223372036854775808})", {{"id", CellValue::floating(9223372036854775808.0)}}},
      {R"({"b": 2, "a": 1})", {{"b", CellValue::integer(2)}, {"a", CellValue::integer(1)}}},
      {R"({})", {}},
  };
  for (const Case& c : cases) {
    auto body = core::json::parse(c.body);
    ASSERT_TRUE(body && body->is_object()) << c.body;
    const core::PrimaryKey key = json_to_primary_key(body->as_object());
    ASSERT_FALSE(key.is_single()) << c.body;
    EXPECT_EQ(std::get<core::PrimaryKey::Composite>(key.value), c.pairs) << c.body;
  }
}

// Without a cursor the export reads numbered pages of at most 100,000 rows,
// past the browser's 500 cap, and holds a request above a million rows at a
// million with one warning.
TEST(ExportEngineRows, OnePageOfTheLimitAndAClampedRequestWarnsOnce) {
  const auto driver = std::make_shared<StubDriver>();
  ExportEngine engine(driver);
  core::logging::LogCapture capture;
  for (const std::uint32_t asked : {10'000u, 0u, 5'000'000u}) {
    auto file = run_sync(engine.export_table("public", "orders", ExportFormat::Csv, asked));
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(file->content, "id\n1\n");
    EXPECT_EQ(file->content_type, "text/csv");
    EXPECT_EQ(file->exported_rows, 1u);
    EXPECT_TRUE(std::regex_match(file->file_name, std::regex(R"(orders_\d{4}-\d{2}-\d{2}-\d{2}-\d{2}-\d{2}\.csv)")))
        << file->file_name;
  }
  ASSERT_EQ(driver->pages_asked.size(), 3u);
  EXPECT_EQ(driver->pages_asked[0].page_size, 10'000u);
  EXPECT_EQ(driver->pages_asked[1].page_size, 0u);
  EXPECT_EQ(driver->pages_asked[2].page_size, 100'000u);
  EXPECT_EQ(driver->pages_asked[2].page, 1u);
  EXPECT_TRUE(driver->counts_asked.empty());
  std::vector<std::string> warnings;
  for (const auto& event : capture.events()) {
    if (event.level == core::logging::Level::Warn) warnings.push_back(event.message);
  }
  EXPECT_EQ(warnings,
            std::vector<std::string>{"clamped export max_rows 5000000 -> 1000000 (schema=public table=orders)"});
}

// A file that reached its limit says how many rows the table holds; a count
// that fails leaves the total unknown and the file intact.
TEST(ExportEngineRows, AFileAtItsLimitCarriesTheTablesCount) {
  const auto driver = std::make_shared<StubDriver>();
  ExportEngine engine(driver);
  auto file = run_sync(engine.export_table("public", "orders", ExportFormat::Csv, 1));
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file->exported_rows, 1u);
  EXPECT_EQ(file->total_rows, std::optional<std::uint64_t>(4242));
  EXPECT_EQ(driver->counts_asked, std::vector<std::size_t>{0});

  auto whole = run_sync(engine.export_table("public", "orders", ExportFormat::Csv, 10));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->total_rows, std::optional<std::uint64_t>(1));
  EXPECT_EQ(driver->counts_asked.size(), 1u);

  driver->count_fails = true;
  auto uncounted = run_sync(engine.export_table("public", "orders", ExportFormat::Csv, 1));
  ASSERT_TRUE(uncounted);
  EXPECT_EQ(uncounted->content, "id\n1\n");
  EXPECT_EQ(uncounted->total_rows, std::nullopt);
}

// A table read through a cursor two rows at a time.
class CursorStub final : public StubDriver, public core::TableRowStream {
 public:
  core::QueryResult table;
  std::optional<std::size_t> sink_fails_at;  // the page whose sink call is refused
  mutable std::size_t pages_given = 0;

  DbResult<void> stream_rows(std::string_view, std::string_view, std::uint32_t max_rows, std::uint32_t,
                             const core::RowPageSink& sink) const override {
    for (std::size_t at = 0;; at += 2) {
      core::QueryResult page;
      page.columns = table.columns;
      const std::size_t end = std::min({at + 2, table.rows.size(), std::size_t{max_rows}});
      for (std::size_t i = at; i < end; ++i) page.rows.push_back(table.rows[i]);
      ++pages_given;
      if (auto taken = sink(page); !taken) return taken;
      if (end < at + 2) return {};
    }
  }
};

// A CSV export to a sink that refuses every piece fails with the sink's
// error, and no piece is offered after the refused one.
void expect_refused_once(const ExportEngine& engine, std::uint32_t limit) {
  std::size_t pieces = 0;
  ExportSink refusing = [&pieces](std::string_view) -> DbResult<void> {
    ++pieces;
    return std::unexpected(core::ZevrinDbError::query("disk full"));
  };
  auto refused = run_sync(engine.export_table_to("main", "t", ExportFormat::Csv, limit, std::move(refusing)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), core::ZevrinDbError::query("disk full").message());
  EXPECT_EQ(pieces, 1u);
}

// Pages joined give the file one page would give, cut at the limit; a sink
// that refuses a piece stops the reading with its error.
TEST(ExportEngineRows, CursorPagesJoinIntoTheFileOfOnePage) {
  const auto driver = std::make_shared<CursorStub>();
  for (const char* name : {"id", "label", "raw"}) {
    core::Column column;
    column.name = name;
    column.data_type = name == std::string("raw") ? "BLOB" : name == std::string("id") ? "integer" : "TEXT";
    driver->table.columns.push_back(column);
  }
  for (int i = 1; i <= 5; ++i) {
    driver->table.rows.push_back({CellValue::integer(i),
                                  CellValue::text(i == 2 ? "=a,\"b\"" : "row\n" + std::to_string(i)),
                                  CellValue::bytes({static_cast<std::uint8_t>(i), 0xFF})});
  }
  ExportEngine engine(driver);
  const struct {
    ExportFormat format;
    std::uint32_t limit;
    std::size_t rows;
  } cases[] = {{ExportFormat::Csv, 10, 5}, {ExportFormat::Csv, 3, 3}, {ExportFormat::Json, 4, 4},
               {ExportFormat::Json, 5, 5}, {ExportFormat::Sql, 3, 3}, {ExportFormat::Json, 1, 1}};
  for (const auto& c : cases) {
    core::QueryResult expected;
    expected.columns = driver->table.columns;
    expected.rows.assign(driver->table.rows.begin(), driver->table.rows.begin() + static_cast<long>(c.rows));
    const std::string file = c.format == ExportFormat::Csv    ? ExportEngine::to_csv(expected)
                             : c.format == ExportFormat::Json ? ExportEngine::to_json(expected)
                                                              : ExportEngine::to_sql(*driver, "main", "t", expected);
    auto out = run_sync(engine.export_table("main", "t", c.format, c.limit));
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->content, file) << extension(c.format) << " " << c.limit;
    EXPECT_EQ(out->exported_rows, c.rows);
    EXPECT_EQ(out->total_rows, std::optional<std::uint64_t>(c.rows < c.limit ? c.rows : 4242));
  }
  EXPECT_TRUE(driver->pages_asked.empty());

  driver->pages_given = 0;
  expect_refused_once(engine, 10);
}

// Pages are rendered while the driver reads on: a piece refused in the middle
// of the table stops the reading within a page or two, with the sink's error,
// and no piece follows it.
TEST(ExportEngineRows, APieceRefusedMidTableStopsTheCursor) {
  const auto driver = std::make_shared<CursorStub>();
  core::Column column;
  column.name = "label";
  column.data_type = "TEXT";
  driver->table.columns.push_back(column);
  // Two rows of 600 KB make a page of more than one piece.
  for (int i = 0; i < 40; ++i) driver->table.rows.push_back({CellValue::text(std::string(600'000, 'a' + i % 26))});
  ExportEngine engine(driver);
  expect_refused_once(engine, 100);
  EXPECT_LE(driver->pages_given, 3u);
}

}  // namespace
}  // namespace zevrindb::ops::data

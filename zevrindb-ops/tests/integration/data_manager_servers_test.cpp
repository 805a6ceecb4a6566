// DataManager on the real databases: PostgreSQL and MariaDB from scripts/test
// and a SQLite file. Pages, counts and filters, and row writes checked by
// reading the rows back, among them a composite key whose timestamp has
// fractional seconds that tell two rows apart; and a table's facts kept in
// the session's catalogue cache between pages.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../support/pipeline_test_support.hpp"
#include "inert_driver.hpp"
#include "server_drivers.hpp"
#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/driver_mysql/factory.hpp"
#include "zevrindb/driver_postgres/factory.hpp"
#include "zevrindb/driver_sqlite/factory.hpp"
#include "zevrindb/ops/data/data_manager.hpp"
#include "zevrindb/ops/query/query_engine.hpp"
#include "zevrindb/ops/schema/catalogue_cache.hpp"
#include "zevrindb/testing/test_env.hpp"
#include "zevrindb/testing/test_servers.hpp"

namespace zevrindb::ops::data {
namespace {

using core::json::JsonObject;
using query::testing::run_sync;

// Runs one set of row tests against PostgreSQL, MariaDB and SQLite, each described by a row of
// data: how to open it, its schema name and the SQL that makes and fills its tables. Before a
// case, the fixture opens the driver and builds two tables named after the process id; afterwards
// it drops them. The cases page, count, insert, update and delete through DataManager and read the
// result back the same way. A second fixture puts a counting driver in front of the real one and
// shares one catalogue cache between managers, so a case can tell whether a page used kept facts
// or read them again.
struct Backend {
  std::string name;
  std::function<std::shared_ptr<const core::DatabaseDriver>(const std::filesystem::path& dir)> open;
  std::string schema;
  std::string items_ddl;   // {} is the table name
  std::string events_ddl;  // {} is the table name
  std::string fill_items;  // 600 rows; {} is the table name
};

// The three dialects build the same logical tables, so one set of expectations serves them all.
// Row n of the items table holds the name 'item' plus n and the price n, which is where the counts
// in the cases come from: prices above 590 are 591 to 600, ten rows. The column order matters too,
// because cells are fetched by position. The SQL passes through fmt, so a literal brace in it
// would have to be doubled.
std::vector<Backend> backends() {
  return {
      {"postgres", [](const std::filesystem::path&) { return testing::open_test_postgres(); }, "public",
       "CREATE TABLE {} (id serial PRIMARY KEY, name text NOT NULL, price numeric(10,2))",
       "CREATE TABLE {} (kind text, at timestamp(6), note text, PRIMARY KEY (kind, at))",
       "INSERT INTO {} (name, price) SELECT 'item' || g, g FROM generate_series(1, 600) g"},
      {"mariadb", [](const std::filesystem::path&) { return testing::open_test_mariadb(); }, "zevrindb_test",
       "CREATE TABLE {} (id int AUTO_INCREMENT PRIMARY KEY, name varchar(100) NOT NULL, price decimal(10,2))",
       "CREATE TABLE {} (kind varchar(40), at datetime(6), note text, PRIMARY KEY (kind, at))",
       "INSERT INTO {} (name, price) SELECT CONCAT('item', seq), seq FROM seq_1_to_600"},
      {"sqlite", [](const std::filesystem::path& dir) { return testing::open_test_sqlite_file(dir / "rows.db"); },
       "main", "CREATE TABLE {} (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, price NUMERIC)",
       "CREATE TABLE {} (kind TEXT, at TEXT, note TEXT, PRIMARY KEY (kind, at))",
       "WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM g WHERE n < 600) "
       "INSERT INTO {} (name, price) SELECT 'item' || n, n FROM g"},
  };
}

class DataManagerServersTest : public ::testing::TestWithParam<Backend> {
 protected:
  // The driver comes first because each later step runs SQL through it. An exception from open
  // leaves driver_ null, which TearDown checks for.
  void SetUp() override {
    driver_ = GetParam().open(dir_.path());
    // Each test process has tables of its own: the cases run in parallel.
    const std::string suffix = std::to_string(::getpid());
    // The names are bare, without a schema, so the DDL lands in the connection's current schema,
    // which has to be the one that Backend::schema names for the DataManager calls.
    items_ = "dm_items_" + suffix;
    events_ = "dm_events_" + suffix;
    // Process ids are reused, so a run that ended before its TearDown may have left tables of
    // these names, and CREATE TABLE would fail on them.
    drop();
    run(fmt::format(fmt::runtime(GetParam().items_ddl), items_));
    run(fmt::format(fmt::runtime(GetParam().events_ddl), events_));
    run(fmt::format(fmt::runtime(GetParam().fill_items), items_));
  }
  void TearDown() override {
    if (driver_) drop();
  }

  // The results are discarded on purpose: this also runs before the tables exist and after a case
  // has dropped one itself.
  void drop() {
    (void)driver_->execute("DROP TABLE IF EXISTS " + items_);
    (void)driver_->execute("DROP TABLE IF EXISTS " + events_);
  }
  // Goes straight to driver_, past any DataManager, cache or counter, so fixtures and cases can
  // change a table without the code under test hearing of it. The ASSERT ends this helper and not
  // its caller; the SQL is in the message to show which statement failed.
  void run(const std::string& sql) {
    auto done = driver_->execute(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message();
  }

  // Each call builds a new manager and hands it no catalogue cache, so these pages are the plain
  // behaviour that the kept-facts cases compare with.
  DataManager manager(bool read_only = false) const { return DataManager(driver_, read_only); }
  const std::string& schema() const { return GetParam().schema; }

  // A query string that does not parse marks the case failed and yields default options, so the
  // caller needs no check of its own.
  core::RowQueryOptions options(std::string_view query) const {
    auto parsed = core::RowQueryOptions::from_query_string(query);
    EXPECT_TRUE(parsed) << query;
    return parsed.value_or(core::RowQueryOptions{});
  }

  // The text cells of one column, in the driver's row order, of the rows that the filter query selects.
  std::vector<std::string> texts(const std::string& table, std::string_view query, std::size_t column) {
    auto page = run_sync(manager().get_rows(schema(), table, options(query)));
    EXPECT_TRUE(page) << (page ? "" : page.error().message());
    // A failed page has been reported above and gives an empty list, so the caller's comparison
    // fails as well instead of reading a missing page.
    std::vector<std::string> out;
    if (!page) return out;
    for (const core::Row& row : page->rows) {
      const auto text = row.at(column).if_text();
      // A cell that is NULL or of another type keeps its place as a marker, so the list still has
      // one entry for each row.
      out.push_back(text ? std::string(*text) : "<not text>");
    }
    return out;
  }

  // The check is repeated in the return because EXPECT does not stop the function: bad text fails
  // the case and gives an empty object.
  static JsonObject object(std::string_view text) {
    auto value = core::json::parse(text);
    EXPECT_TRUE(value && value->is_object()) << text;
    return value && value->is_object() ? value->as_object() : JsonObject{};
  }

  // Declared before driver_ and so destroyed after it: the fixture lets go of the SQLite file's
  // driver before the directory object goes.
  zevrindb::testing::TempDir dir_;
  std::shared_ptr<const core::DatabaseDriver> driver_;
  std::string items_;
  std::string events_;
};

TEST_P(DataManagerServersTest, PagesCountsAndFilters) {
  // Page 0 is accepted, and the 1000 rows asked for are cut to 500. The total still counts the
  // whole table, so a cut page can be told from a complete one.
  auto capped = run_sync(manager().get_rows(schema(), items_, options("page=0&page_size=1000")));
  ASSERT_TRUE(capped) << capped.error().message();
  EXPECT_EQ(capped->rows.size(), 500u);
  EXPECT_EQ(capped->total_rows, 600u);

  // Page 2 of 500 starts at row 501, which leaves 100 of the 600. With skip_count the total is
  // absent rather than zero, so a caller cannot mistake it for an empty table.
  auto second = run_sync(manager().get_rows(schema(), items_, options("page=2&page_size=500&skip_count=true")));
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->rows.size(), 100u);
  EXPECT_EQ(second->total_rows, std::nullopt);

  // The filter narrows the page and the count alike.
  auto filtered = run_sync(manager().get_rows(
      schema(), items_, options(R"(page_size=3&filters=[{"column":"price","operator":">","value":590}])")));
  ASSERT_TRUE(filtered) << filtered.error().message();
  EXPECT_EQ(filtered->rows.size(), 3u);
  EXPECT_EQ(filtered->total_rows, 10u);

  // A table that does not exist must be an error, not a page with no rows.
  auto missing = run_sync(manager().get_rows(schema(), items_ + "_missing", options("")));
  EXPECT_FALSE(missing);
}

TEST_P(DataManagerServersTest, WritesByKeyAreReadBack) {
  // The price is given as text for a numeric column. Column 1 in the read-back is the name, after
  // id.
  ASSERT_TRUE(run_sync(manager().insert_row(schema(), items_, object(R"({"name": "fresh", "price": "12.50"})"))));
  EXPECT_EQ(texts(items_, R"(filters=[{"column":"name","operator":"=","value":"fresh"}])", 1),
            std::vector<std::string>{"fresh"});

  // A key given as text reaches the integer column as the same row.
  for (std::string_view key : {R"({"id": 7})", R"({"id": "8"})"}) {
    auto updated = run_sync(
        manager().update_row(schema(), items_, json_to_primary_key(object(key)), object(R"({"name": "renamed"})")));
    ASSERT_TRUE(updated) << key << ": " << updated.error().message();
  }
  // Both rows carry the same new name, so their order does not matter. Exactly two entries show
  // that each key reached one row and that no other row was renamed.
  EXPECT_EQ(texts(items_, R"(filters=[{"column":"name","operator":"=","value":"renamed"}])", 1),
            (std::vector<std::string>{"renamed", "renamed"}));

  ASSERT_TRUE(run_sync(manager().delete_row(schema(), items_, json_to_primary_key(object(R"({"id": 7})")))));
  auto page = run_sync(manager().get_rows(schema(), items_, options("page_size=1")));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->total_rows, 600u);  // 600 + 1 inserted - 1 deleted
}

TEST_P(DataManagerServersTest, CompositeKeyWithFractionalSecondsTargetsOneRow) {
  // The two times differ by one microsecond. A key cut to milliseconds would be .123 for both rows
  // and could not tell them apart.
  for (std::string_view row : {R"({"kind": "deploy", "at": "2024-05-06 07:08:09.123456", "note": "first"})",
                               R"({"kind": "deploy", "at": "2024-05-06 07:08:09.123457", "note": "second"})"}) {
    auto inserted = run_sync(manager().insert_row(schema(), events_, object(row)));
    ASSERT_TRUE(inserted) << inserted.error().message();
  }
  // The key can be used again for the delete below because the update changes the note and leaves
  // both key columns as they are.
  const auto first = json_to_primary_key(object(R"({"kind": "deploy", "at": "2024-05-06 07:08:09.123456"})"));
  auto updated = run_sync(manager().update_row(schema(), events_, first, object(R"({"note": "changed"})")));
  ASSERT_TRUE(updated) << updated.error().message();
  // The kind is equal in both rows, so the expected order is that of the second key column, the
  // time. Column 2 is the note.
  EXPECT_EQ(texts(events_, R"(filters=[{"column":"kind","operator":"=","value":"deploy"}])", 2),
            (std::vector<std::string>{"changed", "second"}));

  ASSERT_TRUE(run_sync(manager().delete_row(schema(), events_, first)));
  EXPECT_EQ(texts(events_, R"(filters=[{"column":"kind","operator":"=","value":"deploy"}])", 2),
            std::vector<std::string>{"second"});
}

TEST_P(DataManagerServersTest, RefusedWritesLeaveTheTableAlone) {
  // A key without columns gives no condition to pick a row by. Taken as "no condition", it would
  // rename or delete the whole table, so both writes must be refused.
  const core::PrimaryKey no_column = json_to_primary_key(object("{}"));
  EXPECT_FALSE(run_sync(manager().update_row(schema(), items_, no_column, object(R"({"name": "all"})"))));
  EXPECT_FALSE(run_sync(manager().delete_row(schema(), items_, no_column)));
  EXPECT_FALSE(run_sync(manager(true).insert_row(schema(), items_, object(R"({"name": "ro"})"))));

  // If the empty key had renamed every row to 'all', none would match item%, and after a delete
  // none would be left. A count of 600 rules out both.
  auto page = run_sync(manager().get_rows(schema(), items_,
                                          options(R"(filters=[{"column":"name","operator":"LIKE","value":"item%"}])")));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->total_rows, 600u);
}

// The real driver, counting how often a page's facts are read and how often
// a page plans itself (reading them on its own).
class FactsCountingDriver final : public sdk::testing::InertDriver {
 public:
  explicit FactsCountingDriver(std::shared_ptr<const core::DatabaseDriver> inner) : inner_(std::move(inner)) {}

  std::size_t facts_reads() const { return facts_reads_.load(); }
  std::size_t self_planned() const { return self_planned_.load(); }

  core::DatabaseType database_type() const override { return inner_->database_type(); }
  // Counted before the call is passed on, so a read that fails counts as well.
  core::DbResult<core::TableFacts> table_facts(std::string_view schema, std::string_view table) const override {
    ++facts_reads_;
    return inner_->table_facts(schema, table);
  }
  // This and count_rows are the calls that carry no facts, so the inner driver has to find them
  // itself. Both raise the same counter, and a counted page that took this path would add two.
  core::DbResult<core::QueryResult> get_rows(std::string_view schema, std::string_view table,
                                             const core::RowQueryOptions& options) const override {
    ++self_planned_;
    return inner_->get_rows(schema, table, options);
  }
  core::DbResult<std::uint64_t> count_rows(std::string_view schema, std::string_view table,
                                           std::span<const core::Filter> filters) const override {
    ++self_planned_;
    return inner_->count_rows(schema, table, filters);
  }
  // The calls that receive facts are passed on uncounted: they are the path a page with kept facts
  // is meant to take.
  core::DbResult<core::QueryResult> get_rows_with(std::string_view schema, std::string_view table,
                                                  const core::RowQueryOptions& options,
                                                  const core::TableFacts& facts) const override {
    return inner_->get_rows_with(schema, table, options, facts);
  }
  core::DbResult<std::uint64_t> count_rows_with(std::string_view schema, std::string_view table,
                                                std::span<const core::Filter> filters,
                                                const core::TableFacts& facts) const override {
    return inner_->count_rows_with(schema, table, filters, facts);
  }
  // Edits need this and update_one_row. Whatever is not overridden here is answered by the inert
  // base and does not reach the database, so a driver call newly used by DataManager must be
  // forwarded here too.
  core::DbResult<core::RowIdentity> row_identity(std::string_view schema, std::string_view table) const override {
    return inner_->row_identity(schema, table);
  }
  core::DbResult<std::uint64_t> update_one_row(std::string_view schema, std::string_view table,
                                               const core::PrimaryKey& key,
                                               const core::json::JsonObject& values) const override {
    return inner_->update_one_row(schema, table, key, values);
  }
  core::DbResult<core::ExecutionResult> execute_with_max_rows(std::string_view sql,
                                                              std::uint32_t max_rows) const override {
    return inner_->execute_with_max_rows(sql, max_rows);
  }
  core::SqlLexicalRules sql_lexical_rules() const override { return inner_->sql_lexical_rules(); }
  std::string_view default_schema() const override { return inner_->default_schema(); }

 private:
  std::shared_ptr<const core::DatabaseDriver> inner_;
  // The driver interface is const, hence mutable; atomic keeps the counts right if calls come from
  // several threads.
  mutable std::atomic<std::size_t> facts_reads_{0};
  mutable std::atomic<std::size_t> self_planned_{0};
};

class KeptFactsTest : public DataManagerServersTest {
 protected:
  // The base goes first because it sets driver_, which the counter wraps. It creates and fills the
  // tables through driver_ itself, so both counters start a case at zero.
  void SetUp() override {
    DataManagerServersTest::SetUp();
    counting_ = std::make_shared<FactsCountingDriver>(driver_);
  }

  std::shared_ptr<FactsCountingDriver> counting_;
  // GoogleTest builds a new fixture object for each case, so every case starts with an empty
  // cache.
  std::shared_ptr<schema::CatalogueCache> cache_ = std::make_shared<schema::CatalogueCache>();

  // Each call makes another manager, so what survives from page to page is held by cache_ and not
  // by the manager.
  DataManager kept() const { return DataManager(counting_, false, cache_); }
  core::DbResult<core::QueryResult> page(std::string_view query) const {
    return run_sync(kept().get_rows(schema(), items_, options(query)));
  }
  static std::vector<std::string> names(const core::QueryResult& page) {
    std::vector<std::string> out;
    for (const core::Column& column : page.columns) out.push_back(column.name);
    return out;
  }
  // The page's rows as JSON, in page order.
  static std::string rows_text(const core::QueryResult& page) { return core::json::to_compact(page.rows); }
};

TEST_P(KeptFactsTest, FactsAreReadOnceAndPagesStayWhatTheyWere) {
  // The list mixes default options, skipped counts, later pages and filters. page=12 with 50 rows
  // is the last full page, rows 551 to 600. item1% matches item1, item10 to item19 and item100 to
  // item199, 111 rows, so its second page of 20 is full. No price is above 9000, so the last page
  // has columns but no rows.
  const char* queries[] = {
      "",
      "page=2&skip_count=true",
      "page=12&page_size=50",
      R"(page_size=7&filters=[{"column":"price","operator":">","value":590}])",
      R"(filters=[{"column":"name","operator":"LIKE","value":"item1%"}]&page=2&page_size=20)",
      R"(filters=[{"column":"price","operator":">","value":9000}])",
  };
  for (const char* query : queries) {
    SCOPED_TRACE(query);
    // The reference page goes through driver_ directly, so it adds nothing to the counters checked
    // after the loop.
    auto planned_alone = run_sync(manager().get_rows(schema(), items_, options(query)));
    auto from_kept = page(query);
    // If the kept page succeeded, the failure is the other one's; the choice avoids asking a
    // successful result for its error.
    ASSERT_TRUE(planned_alone && from_kept) << (from_kept ? planned_alone.error() : from_kept.error()).message();
    // Names are compared first because a mismatch prints them; the whole-column comparison below
    // reports no more than true or false.
    EXPECT_EQ(names(*from_kept), names(*planned_alone));
    EXPECT_TRUE(from_kept->columns == planned_alone->columns);
    EXPECT_EQ(rows_text(*from_kept), rows_text(*planned_alone));
    EXPECT_EQ(from_kept->total_rows, planned_alone->total_rows);
  }
  // Six kept pages share the first page's read. The zero below shows that none fell back to a page
  // or a count without facts.
  EXPECT_EQ(counting_->facts_reads(), 1u);
  EXPECT_EQ(counting_->self_planned(), 0u);
}

TEST_P(KeptFactsTest, DdlThroughTheEngineRefreshesTheFacts) {
  // Prices end at 600, so the page is empty and the case turns on its column list alone.
  const std::string empty = R"(filters=[{"column":"price","operator":">","value":9000}])";
  auto before = page(empty);
  ASSERT_TRUE(before) << before.error().message();
  EXPECT_EQ(names(*before), (std::vector<std::string>{"id", "name", "price"}));

  // The engine is given the same cache as the managers. Without that link the ALTER would go
  // unnoticed there, and the next page could still be planned from three columns.
  const auto engine =
      query::QueryEngine::with_history(counting_, {}, nullptr, "kept-facts", nullptr).with_catalogue_cache(cache_);
  auto altered = run_sync(engine.run_confirmed_pipeline(nullptr, "ALTER TABLE " + items_ + " ADD COLUMN extra integer",
                                                        query::ConfirmationSource::ai_chat()));
  ASSERT_TRUE(altered) << altered.error().message();

  auto after = page(empty);
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ(names(*after), (std::vector<std::string>{"id", "name", "price", "extra"}));
  // One read for the page before the ALTER and one for the page after it.
  EXPECT_EQ(counting_->facts_reads(), 2u);
}

TEST_P(KeptFactsTest, TableChangedElsewhereIsPagedFromFreshFactsAndEditedByItsNewKey) {
  auto first = page("page_size=3");
  ASSERT_TRUE(first) << first.error().message();
  // Behind the program's back: the key that orders every page is renamed.
  run(fmt::format("ALTER TABLE {} RENAME COLUMN id TO ident", items_));

  // The kept facts still name id as the key, and that column is gone. The page must nevertheless
  // succeed, under the new name and with the same rows, at the price of one more read: two in all.
  auto renamed = page("page_size=3&skip_count=true");
  ASSERT_TRUE(renamed) << renamed.error().message();
  EXPECT_EQ(names(*renamed), (std::vector<std::string>{"ident", "name", "price"}));
  EXPECT_EQ(rows_text(*renamed), rows_text(*first));
  EXPECT_EQ(counting_->facts_reads(), 2u);

  // The edit reads the table's key itself: the old key name is refused, the new one reaches its row only.
  EXPECT_FALSE(run_sync(kept().update_row(schema(), items_, json_to_primary_key(object(R"({"id": 2})")),
                                          object(R"({"name": "stale"})"))));
  auto edited = run_sync(kept().update_row(schema(), items_, json_to_primary_key(object(R"({"ident": 2})")),
                                           object(R"({"name": "second"})")));
  ASSERT_TRUE(edited) << edited.error().message();
  auto read_back = page("page_size=3&skip_count=true");
  ASSERT_TRUE(read_back) << read_back.error().message();
  ASSERT_EQ(read_back->rows.size(), 3u);
  const auto name_of = [&](std::size_t row) { return std::string(read_back->rows[row].at(1).if_text().value_or("")); };
  EXPECT_EQ((std::vector<std::string>{name_of(0), name_of(1), name_of(2)}),
            (std::vector<std::string>{"item1", "second", "item3"}));

  // A page that fails for another cause is answered as it is, without planning it twice.
  const std::size_t reads = counting_->facts_reads();
  // IN needs a list, so the single value 5 fails although the table is unchanged. The count rises
  // by exactly one: the facts are looked at afresh once, even when the cause lies in the filter.
  EXPECT_FALSE(page(R"(filters=[{"column":"price","operator":"IN","value":5}])"));
  EXPECT_EQ(counting_->facts_reads(), reads + 1);

  // The cache is not told of the drop either. Facts kept for a table that no longer exists must
  // lead to an error with a message, not to an empty page.
  run("DROP TABLE " + items_);
  auto gone = page("");
  ASSERT_FALSE(gone);
  EXPECT_FALSE(gone.error().message().empty());
}

// Cases written for the base fixture are not inherited by this suite, so each fixture needs its
// own instantiation. The backend's name ends the case name, which allows one database to be picked
// with a filter.
INSTANTIATE_TEST_SUITE_P(Servers, KeptFactsTest, ::testing::ValuesIn(backends()),
                         [](const ::testing::TestParamInfo<Backend>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(Servers, DataManagerServersTest, ::testing::ValuesIn(backends()),
                         [](const ::testing::TestParamInfo<Backend>& info) { return info.param.name; });

}  // namespace
}  // namespace zevrindb::ops::data

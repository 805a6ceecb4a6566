// DataManager on the real databases: PostgreSQL and MariaDB from scripts/test
// and a SQLite file. Pages, counts and filters, and row writes checked by
// reading the rows back, among them a composite key whose timestamp has
// fractional seconds that tell two rows apart.

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../support/pipeline_test_support.hpp"
#include "server_drivers.hpp"
#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/driver_mysql/factory.hpp"
#include "zevrindb/driver_postgres/factory.hpp"
#include "zevrindb/driver_sqlite/factory.hpp"
#include "zevrindb/ops/data/data_manager.hpp"
#include "zevrindb/testing/test_env.hpp"
#include "zevrindb/testing/test_servers.hpp"

namespace zevrindb::ops::data {
namespace {

using core::json::JsonObject;
using query::testing::run_sync;

struct Backend {
  std::string name;
  std::function<std::shared_ptr<const core::DatabaseDriver>(const std::filesystem::path& dir)> open;
  std::string schema;
  std::string items_ddl;   // {} is the table name
  std::string events_ddl;  // {} is the table name
  std::string fill_items;  // 600 rows; {} is the table name
};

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
  void SetUp() override {
    driver_ = GetParam().open(dir_.path());
    // Each test process has tables of its own: the cases run in parallel.
    const std::string suffix = std::to_string(::getpid());
    items_ = "dm_items_" + suffix;
    events_ = "dm_events_" + suffix;
    drop();
    run(fmt::format(fmt::runtime(GetParam().items_ddl), items_));
    run(fmt::format(fmt::runtime(GetParam().events_ddl), events_));
    run(fmt::format(fmt::runtime(GetParam().fill_items), items_));
  }
  void TearDown() override {
    if (driver_) drop();
  }

  void drop() {
    (void)driver_->execute("DROP TABLE IF EXISTS " + items_);
    (void)driver_->execute("DROP TABLE IF EXISTS " + events_);
  }
  void run(const std::string& sql) {
    auto done = driver_->execute(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message();
  }

  DataManager manager(bool read_only = false) const { return DataManager(driver_, read_only); }
  const std::string& schema() const { return GetParam().schema; }

  core::RowQueryOptions options(std::string_view query) const {
    auto parsed = core::RowQueryOptions::from_query_string(query);
    EXPECT_TRUE(parsed) << query;
    return parsed.value_or(core::RowQueryOptions{});
  }

  // The text cells of one column, in the driver's row order, of the rows that the filter query selects.
  std::vector<std::string> texts(const std::string& table, std::string_view query, std::size_t column) {
    auto page = run_sync(manager().get_rows(schema(), table, options(query)));
    EXPECT_TRUE(page) << (page ? "" : page.error().message());
    std::vector<std::string> out;
    if (!page) return out;
    for (const core::Row& row : page->rows) {
      const auto text = row.at(column).if_text();
      out.push_back(text ? std::string(*text) : "<not text>");
    }
    return out;
  }

  static JsonObject object(std::string_view text) {
    auto value = core::json::parse(text);
    EXPECT_TRUE(value && value->is_object()) << text;
    return value && value->is_object() ? value->as_object() : JsonObject{};
  }

  zevrindb::testing::TempDir dir_;
  std::shared_ptr<const core::DatabaseDriver> driver_;
  std::string items_;
  std::string events_;
};

TEST_P(DataManagerServersTest, PagesCountsAndFilters) {
  auto capped = run_sync(manager().get_rows(schema(), items_, options("page=0&page_size=1000")));
  ASSERT_TRUE(capped) << capped.error().message();
  EXPECT_EQ(capped->rows.size(), 500u);
  EXPECT_EQ(capped->total_rows, 600u);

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

  auto missing = run_sync(manager().get_rows(schema(), items_ + "_missing", options("")));
  EXPECT_FALSE(missing);
}

TEST_P(DataManagerServersTest, WritesByKeyAreReadBack) {
  ASSERT_TRUE(run_sync(manager().insert_row(schema(), items_, object(R"({"name": "fresh", "price": "12.50"})"))));
  EXPECT_EQ(texts(items_, R"(filters=[{"column":"name","operator":"=","value":"fresh"}])", 1),
            std::vector<std::string>{"fresh"});

  // A key given as text reaches the integer column as the same row.
  for (std::string_view key : {R"({"id": 7})", R"({"id": "8"})"}) {
    auto updated = run_sync(
        manager().update_row(schema(), items_, json_to_primary_key(object(key)), object(R"({"name": "renamed"})")));
    ASSERT_TRUE(updated) << key << ": " << updated.error().message();
  }
  EXPECT_EQ(texts(items_, R"(filters=[{"column":"name","operator":"=","value":"renamed"}])", 1),
            (std::vector<std::string>{"renamed", "renamed"}));

  ASSERT_TRUE(run_sync(manager().delete_row(schema(), items_, json_to_primary_key(object(R"({"id": 7})")))));
  auto page = run_sync(manager().get_rows(schema(), items_, options("page_size=1")));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->total_rows, 600u);  // 600 + 1 inserted - 1 deleted
}

TEST_P(DataManagerServersTest, CompositeKeyWithFractionalSecondsTargetsOneRow) {
  for (std::string_view row : {R"({"kind": "deploy", "at": "2024-05-06 07:08:09.123456", "note": "first"})",
                               R"({"kind": "deploy", "at": "2024-05-06 07:08:09.123457", "note": "second"})"}) {
    auto inserted = run_sync(manager().insert_row(schema(), events_, object(row)));
    ASSERT_TRUE(inserted) << inserted.error().message();
  }
  const auto first = json_to_primary_key(object(R"({"kind": "deploy", "at": "2024-05-06 07:08:09.123456"})"));
  auto updated = run_sync(manager().update_row(schema(), events_, first, object(R"({"note": "changed"})")));
  ASSERT_TRUE(updated) << updated.error().message();
  EXPECT_EQ(texts(events_, R"(filters=[{"column":"kind","operator":"=","value":"deploy"}])", 2),
            (std::vector<std::string>{"changed", "second"}));

  ASSERT_TRUE(run_sync(manager().delete_row(schema(), events_, first)));
  EXPECT_EQ(texts(events_, R"(filters=[{"column":"kind","operator":"=","value":"deploy"}])", 2),
            std::vector<std::string>{"second"});
}

TEST_P(DataManagerServersTest, RefusedWritesLeaveTheTableAlone) {
  const core::PrimaryKey no_column = json_to_primary_key(object("{}"));
  EXPECT_FALSE(run_sync(manager().update_row(schema(), items_, no_column, object(R"({"name": "all"})"))));
  EXPECT_FALSE(run_sync(manager().delete_row(schema(), items_, no_column)));
  EXPECT_FALSE(run_sync(manager(true).insert_row(schema(), items_, object(R"({"name": "ro"})"))));

  auto page = run_sync(manager().get_rows(schema(), items_,
                                          options(R"(filters=[{"column":"name","operator":"LIKE","value":"item%"}])")));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->total_rows, 600u);
}

INSTANTIATE_TEST_SUITE_P(Servers, DataManagerServersTest, ::testing::ValuesIn(backends()),
                         [](const ::testing::TestParamInfo<Backend>& info) { return info.param.name; });

}  // namespace
}  // namespace zevrindb::ops::data

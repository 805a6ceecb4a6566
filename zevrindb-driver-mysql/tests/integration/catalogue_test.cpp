// The catalogue read from information_schema: tables and views, columns,
// keys, indexes, foreign keys, batches, view definitions and DDL.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "mysql_test_support.hpp"
#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::driver_mysql {
namespace {

// Comparing compact JSON text checks field names, field order, nulls and item order in one
// expectation.
std::string json(const auto& value) { return core::json::to_compact(value); }

class MysqlCatalogueTest : public ::testing::Test {
 protected:
  // The schema is made through the admin connection, so the driver under test only reads it. All
  // statements go in one call, which works because Admin connects with multi-statement support.
  void SetUp() override {
    // A doubled backtick inside a quoted name stands for one backtick, so the table is called
    // odd`name and its column c`1. The key idx_pair has the columns as (pb, pa), the reverse of
    // the foreign key's (pa, pb), so it cannot serve that key and the server adds an index named
    // fk_pair.
    db_.admin().exec(
        "CREATE TABLE parent (a INT NOT NULL, b INT NOT NULL, label VARCHAR(20) DEFAULT NULL, n INT NOT NULL DEFAULT 0,"
        " PRIMARY KEY (a, b), UNIQUE KEY uq_label (label));"
        "CREATE TABLE child (id INT PRIMARY KEY, pa INT, pb INT, KEY idx_pair (pb, pa),"
        " CONSTRAINT fk_pair FOREIGN KEY (pa, pb) REFERENCES parent (a, b) ON DELETE RESTRICT ON UPDATE SET NULL);"
        "CREATE TABLE `odd``name` (`c``1` INT);"
        "CREATE VIEW v_parent AS SELECT a, label FROM parent;"
        "INSERT INTO parent VALUES (1, 1, 'x', 0), (1, 2, 'y', 0)");
    driver_ = testing::connect(testing::server_info(db_.name()));
  }

  // Members are destroyed in reverse order, so the driver goes before the database it was using is
  // dropped. Keep db_ declared first.
  testing::TestDatabase db_;
  std::unique_ptr<core::DatabaseDriver> driver_;
};

TEST_F(MysqlCatalogueTest, TablesColumnsKeysAndIndexes) {
  auto schemas = driver_->list_schemas();
  ASSERT_TRUE(schemas) << schemas.error().message();
  EXPECT_NE(std::find(schemas->begin(), schemas->end(), db_.name()), schemas->end());
  // Other test processes create and drop their databases meanwhile: compare
  // the two listings without them.
  const auto without_others = [this](std::vector<std::string> names) {
    std::erase_if(names, [this](const std::string& n) { return n.starts_with("zdm_") && n != db_.name(); });
    return names;
  };
  EXPECT_EQ(json(without_others(*driver_->list_databases())), json(without_others(*schemas)));

  auto tables = driver_->list_tables(db_.name());
  ASSERT_TRUE(tables) << tables.error().message();
  std::vector<std::string> listed;
  for (const auto& table : *tables) listed.push_back(table.name + ":" + std::string(core::json_form(table.table_type)));
  // The listing is compared unsorted, so its order by name is part of the check. The next lines
  // rely on it: child is 0, odd`name is 1 and parent is 2.
  EXPECT_EQ(listed, (std::vector<std::string>{"child:table", "odd`name:table", "parent:table", "v_parent:view"}));
  // The storage engine's row count is an estimate, so only its presence is checked, not that it
  // equals 2. For the size, value_or(0) makes a missing value fail as well.
  EXPECT_TRUE(tables->at(2).row_count_estimate.has_value());
  EXPECT_GT(tables->at(2).size_bytes.value_or(0), 0);

  auto columns = driver_->get_columns(db_.name(), "parent");
  ASSERT_TRUE(columns) << columns.error().message();
  // A column without a default and one declared DEFAULT NULL both read as null, as a and label
  // show, while the default of n arrives as the text "0". The width in int(11) is the server's own
  // wording, so these strings depend on the test server.
  EXPECT_EQ(
      json(*columns),
      R"j([{"name":"a","data_type":"int(11)","nullable":false,"default_value":null,"is_primary_key":true},)j"
      R"j({"name":"b","data_type":"int(11)","nullable":false,"default_value":null,"is_primary_key":true},)j"
      R"j({"name":"label","data_type":"varchar(20)","nullable":true,"default_value":null,"is_primary_key":false},)j"
      R"j({"name":"n","data_type":"int(11)","nullable":false,"default_value":"0","is_primary_key":false}])j");
  EXPECT_EQ(json(*driver_->get_columns(db_.name(), "odd`name")),
            R"j([{"name":"c`1","data_type":"int(11)","nullable":true,"default_value":null,"is_primary_key":false}])j");
  // An unknown table gives an empty list rather than an error, unlike get_table_ddl, which fails
  // with 1146.
  EXPECT_EQ(json(*driver_->get_columns(db_.name(), "no_such_table")), "[]");

  auto indexes = driver_->get_indexes(db_.name(), "parent");
  ASSERT_TRUE(indexes) << indexes.error().message();
  // Sorting by name makes the check independent of the order in which indexes arrive. The columns
  // inside each index are left alone, so a before b is still verified.
  std::sort(indexes->begin(), indexes->end(), [](const auto& x, const auto& y) { return x.name < y.name; });
  EXPECT_EQ(json(*indexes), R"j([{"name":"PRIMARY","columns":["a","b"],"is_unique":true},)j"
                            R"j({"name":"uq_label","columns":["label"],"is_unique":true}])j");

  // The unique key uq_label shows up here as well as among the indexes, since the server treats it
  // as both.
  auto constraints = driver_->get_constraints(db_.name(), "parent");
  ASSERT_TRUE(constraints) << constraints.error().message();
  std::sort(constraints->begin(), constraints->end(), [](const auto& x, const auto& y) { return x.name < y.name; });
  EXPECT_EQ(json(*constraints), R"j([{"name":"PRIMARY","constraint_type":"primary_key","columns":["a","b"]},)j"
                                R"j({"name":"uq_label","constraint_type":"unique","columns":["label"]}])j");

  auto keys = driver_->get_foreign_keys(db_.name(), "child");
  ASSERT_TRUE(keys) << keys.error().message();
  // A foreign key over two columns gives two entries with the same name, one per pair: pa to a,
  // then pb to b. They are not sorted first, so the pair order is checked too. Doubled braces are
  // literal ones for fmt, and {0} puts in the database name twice.
  EXPECT_EQ(json(*keys),
            fmt::format(R"j([{{"name":"fk_pair","column":"pa","referenced_table":"parent",)j"
                        R"j("referenced_column":"a","referenced_schema":"{0}","on_delete":"RESTRICT",)j"
                        R"j("on_update":"SET NULL"}},{{"name":"fk_pair","column":"pb",)j"
                        R"j("referenced_table":"parent","referenced_column":"b","referenced_schema":"{0}",)j"
                        R"j("on_delete":"RESTRICT","on_update":"SET NULL"}}])j",
                        db_.name()));
}

TEST_F(MysqlCatalogueTest, BatchesAnswerPerRequestedNameInOrder) {
  // The list holds a repeated name and an unknown one, to check that the answer keeps one entry
  // per request and does not merge or drop them.
  const std::vector<std::string> requested{"child", "parent", "child", "missing"};
  auto columns = driver_->get_columns_batch(db_.name(), requested);
  ASSERT_TRUE(columns) << columns.error().message();
  std::vector<std::string> shape;
  for (const auto& [table, items] : *columns) shape.push_back(fmt::format("{}:{}", table, items.size()));
  // Only the first request for child receives its 3 columns; the repeat gets an empty list, just
  // like the unknown table. An empty entry therefore does not prove that a table is missing.
  EXPECT_EQ(shape, (std::vector<std::string>{"child:3", "parent:4", "child:0", "missing:0"}));
  EXPECT_EQ(json(columns->at(1).second), json(*driver_->get_columns(db_.name(), "parent")));

  // Nothing is sorted here, so the batch's own order is checked: fk_pair, idx_pair, PRIMARY, which
  // is alphabetical when case is ignored.
  auto indexes = driver_->get_indexes_batch(db_.name(), requested);
  ASSERT_TRUE(indexes) << indexes.error().message();
  ASSERT_EQ(indexes->size(), 4u);
  // The foreign key made an index of its own.
  EXPECT_EQ(json(indexes->at(0).second), R"j([{"name":"fk_pair","columns":["pa","pb"],"is_unique":false},)j"
                                         R"j({"name":"idx_pair","columns":["pb","pa"],"is_unique":false},)j"
                                         R"j({"name":"PRIMARY","columns":["id"],"is_unique":true}])j");
  EXPECT_TRUE(indexes->at(2).second.empty());

  auto keys = driver_->get_foreign_keys_batch(db_.name(), requested);
  ASSERT_TRUE(keys) << keys.error().message();
  EXPECT_EQ(json(keys->at(0).second), json(*driver_->get_foreign_keys(db_.name(), "child")));
  EXPECT_TRUE(keys->at(1).second.empty());

  // An empty batch needs no server at all.
  ASSERT_TRUE(driver_->disconnect());
  for (auto empty : {driver_->get_columns_batch(db_.name(), {})}) EXPECT_TRUE(empty && empty->empty());
  EXPECT_TRUE(driver_->get_indexes_batch(db_.name(), {}).value().empty());
  EXPECT_TRUE(driver_->get_foreign_keys_batch(db_.name(), {}).value().empty());
  // The same call with names must fail now. This proves the link is really closed, so the empty
  // batches above succeeded without it.
  EXPECT_FALSE(driver_->get_columns_batch(db_.name(), requested));
}

TEST_F(MysqlCatalogueTest, ViewsAndTableDefinitions) {
  auto view = driver_->get_view_definition(db_.name(), "v_parent");
  ASSERT_TRUE(view) << view.error().message();
  ASSERT_TRUE(view->has_value());
  // Only the start is compared, because the rest of the select is the server's own rewriting of
  // the query.
  EXPECT_TRUE((*view)->starts_with(fmt::format("CREATE VIEW `{}`.`v_parent` AS\nselect ", db_.name()))) << **view;
  // The rebuilt text makes the view again.
  db_.admin().exec("DROP VIEW v_parent");
  // Running the text on the admin connection proves it is valid SQL, and the count of 2 matches
  // the rows inserted into parent in SetUp.
  db_.admin().exec(**view);
  EXPECT_EQ(db_.admin().scalar("SELECT COUNT(*) FROM v_parent"), "2");

  // A base table and an unknown name both succeed with no definition. An error would make value()
  // throw, so these lines also check that neither case is treated as a failure.
  EXPECT_EQ(driver_->get_view_definition(db_.name(), "parent").value(), std::nullopt);
  EXPECT_EQ(driver_->get_view_definition(db_.name(), "no_such_view").value(), std::nullopt);

  auto table_ddl = driver_->get_table_ddl(db_.name(), "odd`name");
  ASSERT_TRUE(table_ddl) << table_ddl.error().message();
  // The backticks must be doubled again in the DDL, or the text could not be run.
  EXPECT_TRUE(table_ddl->starts_with("CREATE TABLE `odd``name` (\n  `c``1` int(11)")) << *table_ddl;

  auto view_ddl = driver_->get_table_ddl(db_.name(), "v_parent");
  ASSERT_TRUE(view_ddl) << view_ddl.error().message();
  // The search is for a part in the middle, since the server's text for a view can carry
  // attributes such as the definer between CREATE and VIEW. The view's name has no database in
  // front of it here, unlike in get_view_definition.
  EXPECT_NE(view_ddl->find("VIEW `v_parent` AS select"), std::string::npos) << *view_ddl;

  auto missing = driver_->get_table_ddl(db_.name(), "no_such_table");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            fmt::format("Query failed: database error: 1146 (42S02): Table '{}.no_such_table' "
                        "doesn't exist",
                        db_.name()));
}

}  // namespace
}  // namespace zevrindb::driver_mysql

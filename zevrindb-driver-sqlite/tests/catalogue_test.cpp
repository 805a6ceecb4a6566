/*
 * Checks what the driver reports about a database's structure: tables, columns, indexes, foreign
 * keys, stored definitions and its own metadata. The fixture runs one script before each test, and
 * most expected values follow directly from that script, so changing a statement there can affect
 * several tests. Tests that need something unusual, such as odd defaults or a handwritten
 * catalogue row, add it themselves on the same driver.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "sqlite_test_support.hpp"
#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::driver_sqlite {
namespace {

using test::run_script;

class SqliteCatalogueTest : public test::SqliteFileTest {
 protected:
  void SetUp() override {
    test::SqliteFileTest::SetUp();
    // Several details here serve a test. AUTOINCREMENT makes SQLite create sqlite_sequence, the
    // two-column primary key brings an automatic index, lower(y) is an index entry without a
    // column name, and the line break before the last table's semicolon leaves blanks at the end
    // of its stored text.
    run_script(*driver_,
               "CREATE TABLE b (id INTEGER PRIMARY KEY AUTOINCREMENT, note);"
               "CREATE TABLE a (x INTEGER NOT NULL DEFAULT 7, y TEXT, z, PRIMARY KEY (x, y));"
               "CREATE VIEW v AS SELECT x FROM a;"
               "CREATE TABLE child (cx INTEGER, cy TEXT, FOREIGN KEY (cx, cy) REFERENCES a (x, y) "
               "  ON DELETE CASCADE ON UPDATE SET NULL)\n  ;"
               "CREATE UNIQUE INDEX a_expr ON a (x, lower(y));"
               "INSERT INTO b (note) VALUES ('one');");
  }
};

TEST_F(SqliteCatalogueTest, ListsTablesAndViewsByNameWithSizes) {
  // The schema argument names nothing that exists, yet the tables are still expected: it does not
  // select what is listed.
  auto tables = driver_->list_tables("ignored");
  ASSERT_TRUE(tables) << tables.error().message();
  std::vector<std::string> names;
  for (const auto& table : *tables) names.push_back(table.name);
  // Table b is created before a, so this also checks the sorting by name.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "child", "v"}));  // sqlite_sequence left out
  // Table a has two indexes with pages of their own, so a size of a single page shows that index
  // pages are not counted. The view stores no rows and so has no size.
  for (const auto& table : *tables) {
    EXPECT_EQ(table.table_type, table.name == "v" ? core::TableType::View : core::TableType::Table) << table.name;
    EXPECT_EQ(table.row_count_estimate, std::nullopt);
    if (table.name == "v")
      EXPECT_EQ(table.size_bytes, std::nullopt);
    else
      EXPECT_EQ(table.size_bytes, 4096) << table.name;  // one page each
  }
  EXPECT_EQ(driver_->list_schemas(), (std::vector<std::string>{"main"}));
}

TEST_F(SqliteCatalogueTest, ReadsColumns) {
  auto columns = driver_->get_columns("main", "a");
  ASSERT_TRUE(columns) << columns.error().message();
  // Stops the test on a different count, since the loop below reads three elements by index.
  ASSERT_EQ(columns->size(), 3u);
  // Column y is part of the primary key and still nullable: SQLite accepts NULL in such a column
  // unless it is declared NOT NULL or is the rowid alias. Column z has no declared type, which is
  // reported as an empty text.
  const core::Column expected[] = {
      {.name = "x", .data_type = "INTEGER", .nullable = false, .default_value = "7", .is_primary_key = true},
      {.name = "y", .data_type = "TEXT", .nullable = true, .default_value = std::nullopt, .is_primary_key = true},
      {.name = "z", .data_type = "", .nullable = true, .default_value = std::nullopt, .is_primary_key = false},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& got = (*columns)[i];
    EXPECT_EQ(got.name, expected[i].name);
    EXPECT_EQ(got.data_type, expected[i].data_type) << got.name;
    EXPECT_EQ(got.nullable, expected[i].nullable) << got.name;
    EXPECT_EQ(got.default_value, expected[i].default_value) << got.name;
    EXPECT_EQ(got.is_primary_key, expected[i].is_primary_key) << got.name;
  }
  // An unknown table is a success with no columns, unlike get_table_ddl, which fails for one.
  auto unknown = driver_->get_columns("main", "nope");
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->empty());
}

// No default is none (JSON null); every declared default keeps the text the
// table declares, the empty text and an explicit NULL included.
TEST_F(SqliteCatalogueTest, DefaultsAsDeclared) {
  run_script(*driver_,
             "CREATE TABLE d (plain TEXT NOT NULL, empty TEXT DEFAULT '', word TEXT DEFAULT 'none', zero INTEGER "
             "DEFAULT 0, neg REAL DEFAULT -1.5, sum INTEGER DEFAULT (1 + 2), stamp TEXT DEFAULT CURRENT_TIMESTAMP, "
             "unset DEFAULT NULL, bytes BLOB DEFAULT x'00ff');");
  auto columns = driver_->get_columns("main", "d");
  ASSERT_TRUE(columns) << columns.error().message();
  std::vector<std::pair<std::string, std::optional<std::string>>> defaults;
  for (const auto& column : *columns) defaults.emplace_back(column.name, column.default_value);
  // String defaults keep their quotes, so an empty text ('') differs from no default at all. The
  // outer parentheses of an expression are gone: (1 + 2) is read back as 1 + 2.
  EXPECT_EQ(defaults, (std::vector<std::pair<std::string, std::optional<std::string>>>{
                          {"plain", std::nullopt},
                          {"empty", "''"},
                          {"word", "'none'"},
                          {"zero", "0"},
                          {"neg", "-1.5"},
                          {"sum", "1 + 2"},
                          {"stamp", "CURRENT_TIMESTAMP"},
                          {"unset", "NULL"},
                          {"bytes", "x'00ff'"},
                      }));
  // The first column, plain, has no default, which must be written as a JSON null and not left
  // out.
  EXPECT_EQ(core::json::to_compact((*columns)[0]),
            R"({"name":"plain","data_type":"TEXT","nullable":false,"default_value":null,"is_primary_key":false})");
}

TEST_F(SqliteCatalogueTest, ReadsIndexesAndForeignKeys) {
  auto indexes = driver_->get_indexes("main", "a");
  ASSERT_TRUE(indexes) << indexes.error().message();
  ASSERT_EQ(indexes->size(), 2u);
  // Looks an index up by name so that the test does not depend on their order. The pointer refers
  // into the list held by indexes, which must stay unchanged while it is used.
  const auto find = [&](std::string_view name) -> const core::Index* {
    for (const auto& index : *indexes) {
      if (index.name == name) return &index;
    }
    return nullptr;
  };
  const core::Index* expr = find("a_expr");
  ASSERT_NE(expr, nullptr);
  // The expression lower(y) has no column name; an empty text holds its place, so positions still
  // match the index definition.
  EXPECT_EQ(expr->columns, (std::vector<std::string>{"x", ""}));
  EXPECT_TRUE(expr->is_unique);
  // The name SQLite gives to the index it makes for the primary key of a.
  const core::Index* primary = find("sqlite_autoindex_a_1");
  ASSERT_NE(primary, nullptr);
  EXPECT_EQ(primary->columns, (std::vector<std::string>{"x", "y"}));

  auto keys = driver_->get_foreign_keys("main", "child");
  ASSERT_TRUE(keys) << keys.error().message();
  // One two-column constraint gives two entries, one for each column pair. Their shared name,
  // fk_0, shows that they belong together.
  ASSERT_EQ(keys->size(), 2u);
  const std::pair<std::string, std::string> pairs[] = {{"cx", "x"}, {"cy", "y"}};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& key = (*keys)[i];
    EXPECT_EQ(key.name, "fk_0");
    EXPECT_EQ(key.column, pairs[i].first);
    EXPECT_EQ(key.referenced_table, "a");
    EXPECT_EQ(key.referenced_column, pairs[i].second);
    EXPECT_EQ(key.referenced_schema, std::nullopt);
    EXPECT_EQ(key.on_delete, core::ReferentialAction::Cascade);
    EXPECT_EQ(key.on_update, core::ReferentialAction::SetNull);
  }
  // Empty although a has a primary key, which is reported through its columns and indexes instead.
  EXPECT_TRUE(driver_->get_constraints("main", "a")->empty());
}

// The answer has one entry per requested name, in the requested order, so a caller can match them
// up. An unknown table does not make the whole batch fail.
TEST_F(SqliteCatalogueTest, BatchesPairAnUnknownTableWithNothing) {
  const std::vector<std::string> names{"a", "nope"};
  auto batch = driver_->get_columns_batch("main", names);
  ASSERT_TRUE(batch) << batch.error().message();
  ASSERT_EQ(batch->size(), 2u);
  EXPECT_EQ((*batch)[0].second.size(), 3u);
  EXPECT_EQ((*batch)[1].first, "nope");
  EXPECT_TRUE((*batch)[1].second.empty());
}

TEST_F(SqliteCatalogueTest, GivesStoredDefinitions) {
  const struct {
    std::string name;
    std::string ddl;
  } cases[] = {
      {"b", "CREATE TABLE b (id INTEGER PRIMARY KEY AUTOINCREMENT, note);"},
      {"v", "CREATE VIEW v AS SELECT x FROM a;"},
      // Stored with trailing blanks: trimmed before the ";" is added.
      {"child",
       "CREATE TABLE child (cx INTEGER, cy TEXT, FOREIGN KEY (cx, cy) REFERENCES a (x, y)   ON DELETE "
       "CASCADE ON UPDATE SET NULL);"},
  };
  // Only the end of the text is trimmed. The three blanks before ON DELETE come from the script
  // and must survive.
  for (const auto& c : cases) {
    auto ddl = driver_->get_table_ddl("main", c.name);
    ASSERT_TRUE(ddl) << ddl.error().message();
    EXPECT_EQ(*ddl, c.ddl);
  }
  auto view = driver_->get_view_definition("main", "v");
  ASSERT_TRUE(view);
  // The view definition is the stored text without the semicolon that get_table_ddl adds.
  EXPECT_EQ(*view, "CREATE VIEW v AS SELECT x FROM a");
  // A table is not a view, but asking for its view definition succeeds with no value instead of
  // failing.
  EXPECT_EQ(*driver_->get_view_definition("main", "a"), std::nullopt);

  auto missing = driver_->get_table_ddl("main", "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is<core::errors::Query>());
  EXPECT_EQ(test::text_of(missing.error()), "table or view not found: nope");
}

TEST_F(SqliteCatalogueTest, RefusesAnObjectWithoutStoredText) {
  // SQLite itself stores no text only for the indexes it makes; a catalogue
  // row written by hand stands in for such an object here.
  run_script(*driver_,
             "PRAGMA writable_schema = ON;"
             "INSERT INTO sqlite_master VALUES ('table', 'ghost', 'ghost', 0, '');"
             "PRAGMA writable_schema = OFF;");
  // The row exists, so the error must differ from the "not found" one given for an unknown name.
  auto ddl = driver_->get_table_ddl("main", "ghost");
  ASSERT_FALSE(ddl);
  EXPECT_TRUE(ddl.error().is<core::errors::Query>());
  EXPECT_EQ(test::text_of(ddl.error()), "no DDL stored for ghost (auto-created internal object?)");
}

TEST_F(SqliteCatalogueTest, VersionAndMetadata) {
  const auto version = driver_->server_version();
  ASSERT_TRUE(version);
  // Compares with the library loaded at run time, not with the header's version constant.
  EXPECT_EQ(*version, std::string("SQLite ") + sqlite3_libversion());
  // Ties the test to the 3.40 series: moving to another SQLite series means changing this line.
  EXPECT_TRUE(version->starts_with("SQLite 3.40."));

  const core::DatabaseMetadata metadata = driver_->database_metadata();
  EXPECT_EQ(metadata.database_type, "sqlite");
  // Vector equality checks the order too, so adding or moving an operator in the driver means
  // updating this list.
  EXPECT_EQ(metadata.operators, (std::vector<std::string>{"=", "!=", "<", ">", "<=", ">=", "LIKE", "NOT LIKE", "GLOB",
                                                          "IN", "NOT IN", "IS NULL", "IS NOT NULL", "BETWEEN"}));
  std::vector<std::string> ids;
  // Joining id and label lets one comparison cover both, along with their order.
  for (const auto& type : metadata.type_definitions) ids.push_back(type.id + "/" + type.label);
  EXPECT_EQ(ids,
            (std::vector<std::string>{"INTEGER/Integer", "REAL/Real", "TEXT/Text", "BLOB/Blob", "BOOLEAN/Boolean"}));
  // Index 3 is the BLOB entry in the list compared above.
  EXPECT_EQ(metadata.type_definitions[3].category, core::TypeCategory::Binary);
  EXPECT_FALSE(metadata.capabilities.supports_schemas);
  EXPECT_FALSE(metadata.capabilities.supports_database_switch);
  EXPECT_TRUE(metadata.capabilities.supports_create_table);
  EXPECT_TRUE(metadata.capabilities.supports_foreign_keys);
  EXPECT_FALSE(metadata.capabilities.has_separate_databases_and_schemas);
}

}  // namespace
}  // namespace zevrindb::driver_sqlite

// Redshift's catalogue on the PostgreSQL stand-in: a database of the suite's
// own holds what a cluster's catalogue has beside PostgreSQL's (svv_columns
// in pg_catalog, the pg_internal schema), a schema the role may not use and a
// live session's temporary schema; a non-superuser role reads it.

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "rs_support.hpp"
#include "zevrindb/core/json/reader.hpp"

namespace zevrindb::driver_redshift {
namespace {

using core::ForeignKey;

// Puts the key pairs into one string, such as "child_x_y_fkey:x->parent.b ", so that comparing two
// lists also compares their order.
std::string pairs_of(const std::vector<ForeignKey>& keys) {
  std::string out;
  for (const ForeignKey& key : keys)
    out += fmt::format("{}:{}->{}.{} ", key.name, key.column, key.referenced_table, key.referenced_column);
  return out;
}

// Holds the role, the database and the driver for a whole suite. RedshiftRows derives from it, and
// GoogleTest runs the suite setup again for that class, so each suite gets a database of its own.
// The static members are the same for both; this works because the suites run one after the other.
class RedshiftCatalogue : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("LC_MESSAGES", "C", 1);
    // The order matters: the role has to exist before schemas are given to it, the database before
    // the catalogue is installed in it, and the role's settings before the driver connects.
    role_ = new test::TestRole();
    // The random suffix keeps runs on the same server from meeting in one database.
    database_ = fmt::format("zt_rs_{:08x}", std::random_device{}());
    test::Admin().exec(fmt::format("CREATE DATABASE {}", database_));
    test::ServerAddress owner = test::test_server();
    owner.database = database_;
    // A second administrator connection, this time to the new database, because views, schemas and
    // grants on them belong to a single database.
    test::Admin admin(owner);
    test::install_redshift_catalogue(admin);
    // The schema locked and the closed public schema are there to be missing from list_schemas,
    // and the TEMP grant allows the temporary table of that test. With standard_conforming_strings
    // off, a backslash in an ordinary literal is an escape, so a value pasted into the SQL
    // unescaped would show up in the tests with backslashes.
    admin.exec(fmt::format(
        "CREATE SCHEMA locked; CREATE SCHEMA app AUTHORIZATION {0}; GRANT CONNECT, TEMP ON DATABASE {1} TO {0}; "
        "REVOKE ALL ON SCHEMA public FROM PUBLIC; ALTER ROLE {0} IN DATABASE {1} SET standard_conforming_strings = off",
        role_->name(), database_));
    // The driver logs in as the test role and not as the owner, so the privilege checks in the
    // catalogue statements have an effect.
    test::ServerAddress address = role_->address();
    address.database = database_;
    // The static member holds a plain pointer, so ownership is released here and TearDownTestSuite
    // deletes the driver.
    driver_ = test::build_redshift(test::redshift_to(address)).release();
    ASSERT_NE(driver_, nullptr);
    // The definitions keep the different orders apart. In child, y is declared before x while the
    // key reads (x, y) and points at (b, a); in parent the unique key is (zeta, alpha), against
    // the alphabet. A reader that used table order or name order would give a wrong result. The
    // table parted has relation kind 'p', and the view's name needs quoting.
    for (const char* sql : {
             "CREATE TABLE app.parent (a int, b int, zeta int, alpha int, PRIMARY KEY (a, b), UNIQUE (zeta, alpha))",
             "CREATE TABLE app.child (id int PRIMARY KEY, y int NOT NULL, x int, note varchar(20) DEFAULT 'n', "
             "CHECK (id > 0), FOREIGN KEY (x, y) REFERENCES app.parent (b, a) ON DELETE CASCADE)",
             "CREATE TABLE app.parted (id int) PARTITION BY RANGE (id)",
             "CREATE VIEW app.\"odd \"\"view\" AS SELECT a FROM app.parent",
             "CREATE TABLE app.things (id int, k2 text, name text, raw bytea, PRIMARY KEY (id, k2))",
         }) {
      auto made = driver_->execute(sql);
      ASSERT_TRUE(made) << sql << ": " << made.error().message();
    }
  }
  // The driver goes first so that its connections are closed, and FORCE ends those that remain.
  // The role comes last, because a role that still owns objects cannot be dropped.
  static void TearDownTestSuite() {
    delete driver_;
    test::Admin().exec(fmt::format("DROP DATABASE IF EXISTS {} WITH (FORCE)", database_));
    delete role_;
  }

  static inline test::TestRole* role_ = nullptr;
  static inline RedshiftDriver* driver_ = nullptr;
  static inline std::string database_;
};

TEST_F(RedshiftCatalogue, SchemasLeaveOutInternalTemporaryAndUnusableOnes) {
  // The session stays open during the test, since its temporary schema is the one the listing has
  // to leave out.
  auto session = driver_->open_session();
  ASSERT_TRUE(session);
  ASSERT_TRUE((*session)->execute_with_max_rows("CREATE TEMP TABLE scratch (v int)", 10));
  auto schemas = driver_->list_schemas();
  ASSERT_TRUE(schemas) << schemas.error().message();
  // An exact comparison: locked, public, pg_internal and the temporary schema would each make it
  // fail.
  EXPECT_EQ(*schemas, std::vector<std::string>{"app"});
  auto databases = driver_->list_databases();
  ASSERT_TRUE(databases);
  // Other databases may exist on the server, so the test looks for its own and does not compare
  // the whole list.
  EXPECT_NE(std::ranges::find(*databases, database_), databases->end());
}

TEST_F(RedshiftCatalogue, TablesColumnsAndConstraints) {
  auto tables = driver_->list_tables("app");
  ASSERT_TRUE(tables) << tables.error().message();
  // Five relations were made with the suite; parted is not listed because the statement asks for
  // kinds 'r' and 'v'. By name the rest are child, odd "view, parent and things.
  ASSERT_EQ(tables->size(), 4u);
  EXPECT_EQ((*tables)[0].name, "child");
  EXPECT_EQ((*tables)[1].name, "odd \"view");
  EXPECT_EQ((*tables)[1].table_type, core::TableType::View);
  // The statement selects NULL for both figures, and they must arrive as absent, not as zero.
  for (const auto& table : *tables) {
    EXPECT_FALSE(table.row_count_estimate) << table.name;
    EXPECT_FALSE(table.size_bytes) << table.name;
  }
  EXPECT_TRUE(driver_->list_tables("nowhere")->empty());

  auto columns = driver_->get_columns("app", "child");
  ASSERT_TRUE(columns) << columns.error().message();
  ASSERT_EQ(columns->size(), 4u);
  EXPECT_EQ((*columns)[0].name, "id");
  EXPECT_TRUE((*columns)[0].is_primary_key);
  EXPECT_FALSE((*columns)[1].nullable) << "NOT NULL";
  EXPECT_TRUE((*columns)[2].nullable) << "\"yes\" in lower case";
  EXPECT_EQ((*columns)[3].data_type, "character varying(20)");
  EXPECT_EQ((*columns)[3].default_value, "'n'::character varying");
  // A missing table gives an empty list and no error, as get_columns promises.
  EXPECT_TRUE(driver_->get_columns("app", "missing")->empty());

  // Lengths and precisions are put back; the other types keep their names.
  ASSERT_TRUE(
      driver_->execute("CREATE TABLE app.typed (code char(3), price numeric(10,2), plain numeric, n int, "
                       "at timestamp, raw bytea)"));
  auto typed = driver_->get_columns("app", "typed");
  ASSERT_TRUE(typed) << typed.error().message();
  std::vector<std::string> types;
  for (const auto& column : *typed) types.push_back(column.data_type);
  // numeric(10,2) is put together from its precision and scale, while a plain numeric has no
  // precision in the catalogue and keeps its bare name. The column made as bytea is reported as
  // varbyte.
  EXPECT_EQ(types, (std::vector<std::string>{"character(3)", "numeric(10,2)", "numeric", "integer",
                                             "timestamp without time zone", "varbyte"}));
  // Removed again because the number of tables in app is checked exactly above.
  ASSERT_TRUE(driver_->execute("DROP TABLE app.typed"));

  // One name without a table and one that is repeated: the answer has to keep the length and the
  // order of the request.
  const std::vector<std::string> request = {"child", "missing", "child"};
  auto batch = driver_->get_columns_batch("app", request);
  ASSERT_TRUE(batch) << batch.error().message();
  ASSERT_EQ(batch->size(), 3u);
  EXPECT_TRUE((*batch)[1].second.empty());
  for (std::size_t at : {0u, 2u}) {
    EXPECT_EQ((*batch)[at].first, "child");
    ASSERT_EQ((*batch)[at].second.size(), 4u) << "a repeated name gets its full list each time (" << at << ")";
    EXPECT_EQ((*batch)[at].second[3].name, "note");
  }

  auto constraints = driver_->get_constraints("app", "parent");
  ASSERT_TRUE(constraints) << constraints.error().message();
  const auto unique = std::ranges::find_if(
      *constraints, [](const auto& c) { return c.constraint_type == core::ConstraintType::Unique; });
  ASSERT_NE(unique, constraints->end());
  // Alphabetical, although the key was declared as (zeta, alpha): constraint_from_row sorts the
  // names.
  EXPECT_EQ(unique->columns, (std::vector<std::string>{"alpha", "zeta"}));
}

TEST_F(RedshiftCatalogue, ForeignKeysPairColumnsByKeyPosition) {
  auto keys = driver_->get_foreign_keys("app", "child");
  ASSERT_TRUE(keys) << keys.error().message();
  // The statement's join gives four rows for this two-column key; two of them pair equal
  // positions.
  ASSERT_EQ(keys->size(), 2u) << pairs_of(*keys);
  // x is the third column of child but the first of the key, so it comes first, together with b.
  EXPECT_EQ((*keys)[0].column, "x");
  EXPECT_EQ((*keys)[0].referenced_column, "b");
  EXPECT_EQ((*keys)[1].column, "y");
  EXPECT_EQ((*keys)[1].referenced_column, "a");
  EXPECT_EQ((*keys)[0].referenced_schema, "app");
  EXPECT_EQ((*keys)[0].on_delete, core::ReferentialAction::Cascade);

  const std::vector<std::string> request = {"child", "parent", "child"};
  auto batch = driver_->get_foreign_keys_batch("app", request);
  ASSERT_TRUE(batch) << batch.error().message();
  ASSERT_EQ(batch->size(), 3u);
  // The batch has to agree with the single-table call in content and in order.
  EXPECT_EQ(pairs_of((*batch)[0].second), pairs_of(*keys));
  EXPECT_TRUE((*batch)[1].second.empty());
  // This differs from get_columns_batch, where a repeated name gets its full list each time.
  EXPECT_TRUE((*batch)[2].second.empty()) << "a repeated name gets its keys once";
}

TEST_F(RedshiftCatalogue, IndexesSendNothingAndViewsRecreateThemselves) {
  // A closed pool lends nothing: whatever needed the server would fail.
  test::ServerAddress address = role_->address();
  address.database = database_;
  auto closed = test::build_redshift(test::redshift_to(address));
  ASSERT_TRUE(closed);
  // From here on the driver has no connection to lend, so the index calls below can only succeed
  // by answering without the server.
  ASSERT_TRUE(closed->disconnect());
  auto indexes = closed->get_indexes("app", "parent");
  ASSERT_TRUE(indexes);
  EXPECT_TRUE(indexes->empty());
  const std::vector<std::string> request = {"parent", "missing"};
  auto batch = closed->get_indexes_batch("app", request);
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->size(), 2u);
  // The names are still answered one by one, each with an empty list, even the one that does not
  // exist.
  EXPECT_TRUE((*batch)[0].second.empty());

  auto definition = driver_->get_view_definition("app", "odd \"view");
  ASSERT_TRUE(definition) << definition.error().message();
  ASSERT_TRUE(*definition);
  // Both names are quoted, the inner quote is doubled, and the body starts right after the line
  // break, without leading blanks.
  EXPECT_TRUE((*definition)->starts_with("CREATE VIEW \"app\".\"odd \"\"view\" AS\nSELECT")) << **definition;
  EXPECT_FALSE((*definition)->ends_with(" ")) << **definition;
  EXPECT_FALSE(*driver_->get_view_definition("app", "parent")) << "a table has no view definition";
  // The returned text is run as it stands after the view is dropped, and the new view must give
  // the same text again. This also leaves the view in place for the other tests of the suite.
  ASSERT_TRUE(driver_->execute("DROP VIEW app.\"odd \"\"view\""));
  auto recreated = driver_->execute(**definition);
  ASSERT_TRUE(recreated) << recreated.error().message();
  EXPECT_EQ(*driver_->get_view_definition("app", "odd \"view"), *definition);
}

TEST_F(RedshiftCatalogue, TableDefinitionsFollowRedshiftsRules) {
  auto child = driver_->get_table_ddl("app", "child");
  ASSERT_TRUE(child) << child.error().message();
  // The whole text is compared. The check constraint on id does not appear, y and x stand in table
  // order, and the foreign key line follows the key arrays: (x, y) to (b, a).
  EXPECT_EQ(*child,
            "CREATE TABLE \"app\".\"child\" (\n"
            "    \"id\" integer NOT NULL,\n"
            "    \"y\" integer NOT NULL,\n"
            "    \"x\" integer,\n"
            "    \"note\" character varying(20) DEFAULT 'n'::character varying,\n"
            "    CONSTRAINT \"child_pkey\" PRIMARY KEY (\"id\"),\n"
            "    CONSTRAINT \"child_x_y_fkey\" FOREIGN KEY (\"x\", \"y\") REFERENCES \"app\".\"parent\" (\"b\", \"a\") "
            "ON DELETE CASCADE\n"
            ");");
  auto parent = driver_->get_table_ddl("app", "parent");
  ASSERT_TRUE(parent) << parent.error().message();
  // Here the unique key reads (zeta, alpha), its declared order, unlike the sorted names of
  // get_constraints. The closing bracket in the expected text shows that no further line follows.
  EXPECT_NE(parent->find("CONSTRAINT \"parent_pkey\" PRIMARY KEY (\"a\", \"b\"),\n"
                         "    CONSTRAINT \"parent_zeta_alpha_key\" UNIQUE (\"zeta\", \"alpha\")\n);"),
            std::string::npos)
      << *parent;

  auto view = driver_->get_table_ddl("app", "odd \"view");
  ASSERT_TRUE(view) << view.error().message();
  // For a view the call answers with the CREATE VIEW statement, the same text as
  // get_view_definition.
  EXPECT_EQ(*view, **driver_->get_view_definition("app", "odd \"view"));
  auto parted = driver_->get_table_ddl("app", "parted");
  ASSERT_FALSE(parted);
  // A partitioned table is refused with an error that names its kind, while a name that does not
  // exist gets a query error below.
  EXPECT_TRUE(parted.error().is<core::errors::NotSupported>());
  EXPECT_NE(parted.error().message().find("get_table_ddl for relkind=p (app.parted)"), std::string::npos);
  auto missing = driver_->get_table_ddl("app", "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Query failed: relation not found: app.missing");
}

// Gives each test the same three rows in app.things, whatever an earlier one changed. The names
// hold a quote and a trailing backslash, the characters most likely to go wrong in a literal.
class RedshiftRows : public RedshiftCatalogue {
 protected:
  void SetUp() override {
    ASSERT_TRUE(driver_->execute("DELETE FROM app.things"));
    for (const auto& [id, k2, name, raw] : std::vector<std::tuple<int, const char*, const char*, const char*>>{
             {1, "a", "O'Brien", "abcd"}, {2, "b", "back\\", "00"}, {3, "c", "plain", "ab"}}) {
      core::json::JsonObject row{{"id", id}, {"k2", k2}, {"name", name}};
      ASSERT_TRUE(driver_->insert_row("app", "things", row));
      // The bytes are set by a separate statement through decode, so the setup does not rest on
      // how insert_row writes binary values.
      ASSERT_TRUE(
          driver_->execute(fmt::format("UPDATE app.things SET raw = decode('{}', 'hex') WHERE id = {}", raw, id)));
    }
  }
  // The ids a filtered page shows, checked against count_rows.
  std::vector<std::int64_t> ids(const std::vector<core::Filter>& filters) {
    core::RowQueryOptions options;
    // Far more than the three rows, so one page holds every match and its length can be compared
    // with count_rows.
    options.page_size = 100;
    options.filters = filters;
    // Sorting by id makes the result comparable with a fixed list.
    options.sort = {{"id", core::SortDirection::Asc}};
    const auto page = driver_->get_rows("app", "things", options);
    EXPECT_TRUE(page) << page.error().message();
    // GoogleTest's ASSERT macros need a function that returns void, so the failure is recorded
    // with EXPECT and the helper leaves by hand.
    if (!page) return {};
    std::vector<std::int64_t> out;
    for (const auto& row : page->rows) out.push_back(row[0].as_int());
    const auto count = driver_->count_rows("app", "things", filters);
    // The page and the count must apply the same filters in the same way; a difference fails here
    // for every caller.
    EXPECT_TRUE(count && *count == out.size()) << (count ? std::to_string(*count) : count.error().message());
    return out;
  }
};

TEST_F(RedshiftRows, FiltersAreBoundValuesAndBinaryGoesThroughFromHex) {
  using core::FilterOperator;
  using Ids = std::vector<std::int64_t>;
  EXPECT_EQ(ids({}), (Ids{1, 2, 3}));
  // Row 1 holds the bytes ab cd. The upper and lower case digits of the filter must be read as the
  // same two bytes.
  EXPECT_EQ(ids({{"raw", FilterOperator::Eq, "0xAbCd"}}), Ids{1});
  EXPECT_EQ(ids({{"name", FilterOperator::Eq, "O'Brien"}}), Ids{1});
  // A single backslash at the end. Pasted into a literal it would escape the closing quote under
  // this role's settings; as a bound value it finds row 2.
  EXPECT_EQ(ids({{"name", FilterOperator::Eq, "back\\"}}), Ids{2});
  // The text has to be compared as a name and so finds no row; if it were read as SQL, the
  // condition 1=1 would find all three.
  EXPECT_EQ(ids({{"name", FilterOperator::Eq, "\\' OR 1=1 --"}}), Ids{});
  EXPECT_EQ(ids({{"id", FilterOperator::In, core::json::parse("[1,3]").value()}}), (Ids{1, 3}));

  // Not an even, non-empty run of hex digits after "0x": compared as the bytes of the text itself.
  const std::vector<std::pair<std::int64_t, std::string>> texts = {{1, "0x"}, {2, "0xABC"}, {3, " 0xAB"}};
  // The three texts have no digits, an odd number of digits and a leading blank. Each is stored as
  // its own bytes, and the loop after this one must find it in its row by the same text.
  for (const auto& [id, text] : texts) {
    ASSERT_TRUE(
        driver_->execute(fmt::format("UPDATE app.things SET raw = convert_to('{}', 'UTF8') WHERE id = {}", text, id)));
  }
  for (const auto& [id, text] : texts) {
    EXPECT_EQ(ids({{"raw", FilterOperator::Eq, text}}), Ids{id}) << "'" << text << "'";
  }
  // The In operator wants a list, and a single number is refused with a query error.
  auto refused = driver_->count_rows("app", "things", std::vector<core::Filter>{{"id", FilterOperator::In, 1}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<core::errors::Query>());

  ASSERT_TRUE(driver_->set_schema("app"));
  core::RowQueryOptions none;
  none.filters = {{"id", FilterOperator::Eq, 99}};
  auto empty = driver_->get_rows("app", "things", none);
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_TRUE(empty->rows.empty());
  // With no rows the columns come from the catalogue, which is also why the primary key is known
  // on the next line.
  ASSERT_EQ(empty->columns.size(), 4u) << "an empty page answers the catalogue's columns";
  EXPECT_TRUE(empty->columns[0].is_primary_key);
  core::RowQueryOptions all;
  auto page = driver_->get_rows("app", "things", all);
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->rows.size(), 3u);
  // With rows present the type is named after the result, "BYTEA", where the catalogue of this
  // suite says varbyte.
  EXPECT_EQ(page->columns[3].data_type, "BYTEA");
}

TEST_F(RedshiftRows, EditsChangeOnlyTheKeyedRow) {
  // The table's key has two columns, so both values are needed to name row 1.
  const core::PrimaryKey obrien{
      core::PrimaryKey::Composite{{"id", core::CellValue::integer(1)}, {"k2", core::CellValue::text("a")}}};
  // The new name looks like SQL, and it must be stored letter for letter. The two filters that
  // follow check that it was, and that row 3 kept its name.
  ASSERT_TRUE(driver_->update_row("app", "things", obrien, core::json::JsonObject{{"name", "\\' OR 1=1 --"}}));
  EXPECT_EQ(ids({{"name", core::FilterOperator::Eq, "\\' OR 1=1 --"}}), std::vector<std::int64_t>{1});
  EXPECT_EQ(ids({{"name", core::FilterOperator::Eq, "plain"}}), std::vector<std::int64_t>{3});
  ASSERT_TRUE(driver_->delete_row("app", "things", obrien));
  // The row is gone by now, so both edits match nothing and must say so instead of reporting
  // success.
  for (auto edit : {driver_->delete_row("app", "things", obrien),
                    driver_->update_row("app", "things", obrien, core::json::JsonObject{{"name", "x"}})}) {
    ASSERT_FALSE(edit);
    EXPECT_EQ(edit.error().message(),
              "Query failed: No row matched the given primary key; it may have been changed or deleted.");
  }
  // One value cannot name a row under a two-column key. The call is refused, and the last check
  // shows that row 2 is still there.
  auto single = driver_->delete_row("app", "things", core::PrimaryKey{core::CellValue::integer(2)});
  ASSERT_FALSE(single);
  EXPECT_NE(single.error().message().find("Single-value primary key not supported"), std::string::npos);
  EXPECT_EQ(ids({}), (std::vector<std::int64_t>{2, 3}));
}

TEST_F(RedshiftRows, CreateTableChecksTypesBeforeSending) {
  using core::ColumnDefinition;
  // The second name contains quotes and the default is the bare text it's; both have to be quoted
  // on the way into the statement.
  const std::vector<ColumnDefinition> columns = {
      {"id", "integer", std::nullopt, false, true},
      {"note \"q\"", "varchar(20)", "it's", true, false},
  };
  // Tables made in this test stay until the suite's database is dropped. They do not disturb the
  // exact table count of the other suite, which has a database of its own.
  ASSERT_TRUE(driver_->create_table("app", "made \"here\"", columns));
  auto made = driver_->get_columns("app", "made \"here\"");
  ASSERT_TRUE(made) << made.error().message();
  ASSERT_EQ(made->size(), 2u);
  EXPECT_EQ((*made)[1].name, "note \"q\"");
  // The driver wrote the default as a literal with its quote doubled, and the server reports it
  // with a cast to the column's type.
  EXPECT_EQ((*made)[1].default_value, "'it''s'::character varying");

  // The stand-in has no VARCHAR(MAX): the type passes the check and the server answers.
  const std::vector<ColumnDefinition> max = {{"m", "varchar(max)", std::nullopt, true, false}};
  auto sent = driver_->create_table("app", "max_sent", max);
  ASSERT_FALSE(sent);
  // The exact answer of the server is left open; what matters is that the refusal does not come
  // from the driver's own type check.
  EXPECT_EQ(sent.error().message().find("unsupported data type"), std::string::npos) << sent.error().message();

  // A default that could end the statement is dropped and the table still made.
  const std::vector<ColumnDefinition> dropped = {{"id", "integer", std::nullopt, false, true},
                                                 {"x", "text", "a; DROP TABLE app.things", true, false}};
  ASSERT_TRUE(driver_->create_table("app", "default_dropped", dropped));
  auto kept = driver_->get_columns("app", "default_dropped");
  ASSERT_TRUE(kept) << kept.error().message();
  ASSERT_EQ(kept->size(), 2u);
  EXPECT_TRUE((*kept)[0].is_primary_key);
  // The column is made, but without the default whose semicolon could have ended the statement.
  EXPECT_FALSE((*kept)[1].default_value) << *(*kept)[1].default_value;

  // Each key column says PRIMARY KEY on its own line: the server refuses two.
  const std::vector<ColumnDefinition> two_keys = {{"a", "integer", std::nullopt, false, true},
                                                  {"b", "integer", std::nullopt, false, true}};
  auto refused_keys = driver_->create_table("app", "two_keys", two_keys);
  ASSERT_FALSE(refused_keys);
  EXPECT_NE(refused_keys.error().message().find("multiple primary keys"), std::string::npos)
      << refused_keys.error().message();
  // The refused statement leaves no table behind.
  EXPECT_TRUE(driver_->get_columns("app", "two_keys")->empty());

  const std::vector<ColumnDefinition> hostile = {{"x", "int); DROP TABLE app.things; --", std::nullopt, true, false}};
  auto refused = driver_->create_table("app", "never", hostile);
  // The type text closes the column list and goes on with a second statement, so the driver has to
  // refuse it before anything is sent.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Query failed: Column x has an unsupported data type: int); DROP TABLE app.things; --");
  EXPECT_TRUE(driver_->get_columns("app", "never")->empty());
  // The three rows of app.things are still there, so neither the default nor the type above had
  // its DROP TABLE run.
  EXPECT_EQ(ids({}).size(), 3u) << "nothing else ran";
}

}  // namespace
}  // namespace zevrindb::driver_redshift

// Table definitions against the peer's fixture: CREATE TABLE rebuilt from the
// sys views, a view's stored text, create_table's statement, and the type
// texts it refuses before anything is sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "mssql_test_support.hpp"
#include "zevrindb/driver_mssql/schema.hpp"

namespace zevrindb::driver_mssql {
namespace {

using mssql_test::query_text;
using tds_test::Peer;
using ::testing::HasSubstr;

// Gives each test its own peer and a driver connected to it, so tables created or requests
// recorded in one test are not seen by another.
class MssqlDdlTest : public ::testing::Test {
 protected:
  // Returns the recorded requests and clears the record, so a second call sees just what came
  // later. SELECT 1 is left out, so the counts in the tests cover the statements that matter to
  // them.
  std::vector<mssql_test::PeerRequest> sent() {
    std::vector<mssql_test::PeerRequest> out;
    for (auto& r : mssql_test::requests(peer)) {
      if (r.sql != "SELECT 1") out.push_back(std::move(r));
    }
    peer.control("CLEAR_REQUESTS");
    return out;
  }
  // Turns a failure into text, so a comparison with the expected DDL prints the server's or
  // driver's message instead of dereferencing an empty result.
  std::string ddl(std::string_view table) {
    auto text = driver->get_table_ddl("dbo", table);
    if (!text) return "error: " + text.error().message();
    return *text;
  }

  Peer peer;
  mssql_test::TrustPeers trust{{&peer}};
  // Members are built in the order declared: the peer must run and be trusted before the driver
  // connects. They are destroyed in reverse, so the driver closes its clients first.
  std::unique_ptr<MssqlDriver> driver = mssql_test::connect_driver(peer);
};

TEST_F(MssqlDdlTest, OrdersComeOutWordForWordOnOneClient) {
  // Forgets whatever connecting sent, so the six counted below belong to this one call.
  peer.control("CLEAR_REQUESTS");
  EXPECT_EQ(ddl("orders"), mssql_test::kOrdersDdl);
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 6u);
  for (const auto& r : requests) EXPECT_EQ(r.id, requests[0].id) << "every statement on one client";
  // The schema and table names travel as parameters, not as part of the SQL. U and V are SQL
  // Server's object type codes for a user table and a view.
  EXPECT_EQ(requests[0].params, (std::vector<std::optional<std::string>>{"dbo", "orders", "U", "V"}));
}

TEST_F(MssqlDdlTest, SizesIdentityKeysActionsAndChecks) {
  // Key columns follow the order of the key, not of the table: the UNIQUE pair is order_id then
  // country, though country comes first in the column list. FK_ship_regions shows that an ON
  // DELETE part can be missing while ON UPDATE is printed.
  EXPECT_EQ(ddl("shipments"),
            "CREATE TABLE [dbo].[shipments] (\n"
            "    [id] int IDENTITY(1000,5) NOT NULL,\n"
            "    [weight] decimal(10,2) NULL,\n"
            "    [at] time(3) NULL,\n"
            "    [country] char(2) NOT NULL,\n"
            "    [region_code] int NOT NULL,\n"
            "    [order_id] int NULL,\n"
            "    [qty] smallint DEFAULT ((0)) NULL,\n"
            "    PRIMARY KEY ([id]),\n"
            "    CONSTRAINT [UQ_shipments_pair] UNIQUE ([order_id], [country]),\n"
            "    CONSTRAINT [FK_ship_orders] FOREIGN KEY ([order_id]) REFERENCES [dbo].[orders] ([id]) ON DELETE "
            "CASCADE ON UPDATE SET NULL,\n"
            "    CONSTRAINT [FK_ship_regions] FOREIGN KEY ([country], [region_code]) REFERENCES [dbo].[regions] "
            "([country], [code]) ON UPDATE CASCADE,\n"
            "    CONSTRAINT [CK_ship_weight] CHECK ([weight]>=(0)),\n"
            "    CONSTRAINT [CK_ship_qty] CHECK ([qty]<(100))\n"
            ");");
  // Here the primary key prints with its name, PK_regions, while the one in shipments prints
  // without a CONSTRAINT part.
  EXPECT_EQ(ddl("regions"),
            "CREATE TABLE [dbo].[regions] (\n"
            "    [country] char(2) NOT NULL,\n"
            "    [code] int NOT NULL,\n"
            "    [label] nvarchar(MAX) NULL,\n"
            "    CONSTRAINT [PK_regions] PRIMARY KEY ([country], [code])\n"
            ");");
  // Within brackets a closing bracket is doubled, so a]b becomes [a]]b]. Left single, it would end
  // the name early.
  EXPECT_EQ(ddl("a]b"), "CREATE TABLE [dbo].[a]]b] (\n    [x] int NULL\n);");
  // Sizes sent as text read as absent, a nameless column row and a nameless
  // key row give nothing, and unknown action codes say nothing.
  EXPECT_EQ(ddl("odd"),
            "CREATE TABLE [dbo].[odd] (\n"
            "    [v] nvarchar NULL,\n"
            "    [d] decimal NULL,\n"
            "    CONSTRAINT [FK_odd] FOREIGN KEY ([v]) REFERENCES [dbo].[customers] ([name])\n"
            ");");
}

TEST_F(MssqlDdlTest, ViewsGiveTheirStoredText) {
  peer.control("CLEAR_REQUESTS");
  EXPECT_EQ(ddl("active_orders"), mssql_test::kActiveOrdersText);
  // A view takes two requests where the table above took six.
  EXPECT_EQ(sent().size(), 2u);
  EXPECT_EQ(driver->get_view_definition("dbo", "active_orders").value(), mssql_test::kActiveOrdersText);
  // Without the text, the definition request answers none and the DDL request fails.
  EXPECT_EQ(driver->get_view_definition("dbo", "secret_view").value(), std::nullopt);
  auto hidden = driver->get_table_ddl("dbo", "secret_view");
  ASSERT_FALSE(hidden);
  EXPECT_EQ(query_text(hidden.error()),
            "view [dbo].[secret_view] exists but its definition text is not readable via sys.sql_modules (commonly "
            "caused by WITH ENCRYPTION)");
  EXPECT_EQ(driver->get_view_definition("dbo", "orders").value(), std::nullopt) << "a table has no module";
  // Despite its name the call is not limited to views: a procedure's stored text comes back too.
  EXPECT_EQ(driver->get_view_definition("dbo", "proc_orders").value(), "CREATE PROCEDURE dbo.proc_orders AS SELECT 1");
}

TEST_F(MssqlDdlTest, OtherObjectsAndMissingTablesAreNotFound) {
  // A procedure and a synonym get the same answer as a name that does not exist. The error shows
  // the name as given, so x]y appears as [x]y] without the doubling used in SQL.
  for (const char* name : {"proc_orders", "syn_orders", "nowhere", "x]y"}) {
    auto text = driver->get_table_ddl("dbo", name);
    ASSERT_FALSE(text) << name;
    EXPECT_EQ(query_text(text.error()), fmt::format("table not found: [dbo].[{}]", name));
  }
  // An error from the server is passed on with its number and not reported as a missing table.
  // 1222 is SQL Server's lock request time-out.
  auto locked = driver->get_table_ddl("dbo", "locked");
  ASSERT_FALSE(locked);
  EXPECT_THAT(query_text(locked.error()), HasSubstr("Server error 1222"));
}

// Takes the default last so most calls can omit it, and puts it back in the middle, where
// ColumnDefinition has it.
core::ColumnDefinition column(std::string name, std::string type, bool nullable = true, bool key = false,
                              std::optional<std::string> default_value = std::nullopt) {
  return {std::move(name), std::move(type), std::move(default_value), nullable, key};
}

TEST_F(MssqlDdlTest, CreateTableSendsOneStatementAndTheTableAppears) {
  peer.control("CLEAR_REQUESTS");
  // The key column prints PRIMARY KEY with no NOT NULL beside it, although it is not nullable. The
  // default x is sent as the quoted literal 'x'.
  const core::ColumnDefinition example[] = {column("id", "int", false, true),
                                            column("name", "nvarchar(50)", false, false, "x")};
  ASSERT_TRUE(driver->create_table("dbo", "t", example)) << "";
  // Nullable columns print no NULL. The last default would run on into a second statement, so it
  // must not reach the SQL.
  const core::ColumnDefinition plain[] = {column("note", "nvarchar(max)"), column("a]b", "decimal(10,2)"),
                                          column("d", "int", true, false, "1; DROP TABLE t")};
  ASSERT_TRUE(driver->create_table("dbo", "t2", plain));
  // Read before list_tables, so the listing's own query is not counted.
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].sql, "CREATE TABLE [dbo].[t] ([id] int PRIMARY KEY, [name] nvarchar(50) NOT NULL DEFAULT 'x')");
  EXPECT_EQ(requests[1].sql, "CREATE TABLE [dbo].[t2] ([note] nvarchar(max), [a]]b] decimal(10,2), [d] int)")
      << "the refused default is dropped, the table still made";
  std::vector<std::string> names;
  const auto tables = driver->list_tables("dbo").value();
  for (const auto& t : tables) names.push_back(t.name);
  EXPECT_THAT(names, ::testing::IsSupersetOf({"t", "t2"}));

  // Both columns get a PRIMARY KEY clause of their own, as [id] did above, and the refusal comes
  // back in the server's words.
  const core::ColumnDefinition two_keys[] = {column("a", "int", false, true), column("b", "int", false, true)};
  auto refused = driver->create_table("dbo", "t3", two_keys);
  ASSERT_FALSE(refused);
  EXPECT_THAT(query_text(refused.error()), HasSubstr("Cannot add multiple PRIMARY KEY constraints to table 't3'."));
}

TEST_F(MssqlDdlTest, ATypeThatCouldEndTheStatementIsRefusedWithNothingSent) {
  peer.control("CLEAR_REQUESTS");
  // A type cannot be quoted or sent as a parameter, so it is checked before it goes into the
  // statement. One bad column refuses the whole table, unlike a bad default, which is dropped.
  const core::ColumnDefinition columns[] = {column("id", "int", false, true), column("evil", "int); DROP TABLE t; --")};
  auto refused = driver->create_table("dbo", "t", columns);
  ASSERT_FALSE(refused);
  EXPECT_EQ(query_text(refused.error()), "Column evil has an unsupported data type: int); DROP TABLE t; --");
  EXPECT_TRUE(sent().empty());
}

TEST(MssqlColumnType, WordsThenOneSizeAndNothingElse) {
  // Accepted are plain words, bracketed or dotted names, and at most one size at the end: one
  // number, two numbers, or max in either case.
  for (const char* type : {"int", "nvarchar(50)", "NVARCHAR(MAX)", "varbinary(max)", "decimal(10,2)",
                           "double precision", "[dbo].[my type]", "sales.money_type", "datetime2(7)", "time(0)"}) {
    EXPECT_TRUE(schema::is_valid_column_type(type)) << type;
  }
  // Spacing is strict: nvarchar (50) and a doubled or outer space are refused. So is [a]]b],
  // although it is a well-formed quoted name, and a..b, which has an empty part.
  for (const char* type : {"",
                           "int); DROP TABLE t; --",
                           "int;",
                           "int -- x",
                           "int /* x */",
                           "nvarchar('x')",
                           "int  primary",
                           " int",
                           "int ",
                           "decimal(10,2,3)",
                           "decimal(10,)",
                           "nvarchar(50",
                           "[int",
                           "int]",
                           "nvarchar(maxi)",
                           "int(1)(2)",
                           "int DEFAULT 'x'",
                           "char(2) COLLATE \"x\"",
                           "[a]]b]",
                           "nvarchar (50)",
                           "a..b"}) {
    EXPECT_FALSE(schema::is_valid_column_type(type)) << type;
  }
}

}  // namespace
}  // namespace zevrindb::driver_mssql

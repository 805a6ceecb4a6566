// What the driver says about the server and its dialect: the short version
// text, the connection test, disconnect, the metadata record and the lexical
// rules.
#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mssql_test_support.hpp"
#include "zevrindb/driver_mssql/schema.hpp"

namespace zevrindb::driver_mssql {
namespace {

using tds_test::Peer;

// The version is the word after the last " - " of the first line, and the year is kept only if
// exactly four digits follow "SQL Server". For the first case that gives 15.0.4322.2 and 2019.
TEST(MssqlVersionText, ShortFormOfTheFirstLine) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  // The edges: the " - 1999.1" on a second line is ignored, 20190 is too long for a year, a dash
  // followed only by blanks gives empty parentheses, and a first line without any " - " comes back
  // unshortened.
  const Case cases[] = {
      {"Microsoft SQL Server 2019 (RTM-CU22) (KB5027702) - 15.0.4322.2 (X64) \n\tJul 27 2023 21:55:56 \n",
       "SQL Server 2019 (15.0.4322.2)"},
      {"Microsoft SQL Azure (RTM) - 12.0.2000.8 \n\tMay 2 2024 - 1999.1 (X64)", "SQL Server (12.0.2000.8)"},
      {"Microsoft SQL Server 2022 - RC0 - 16.0.900.6 (X64)", "SQL Server 2022 (16.0.900.6)"},
      {"Build 12345 - beta - 2.0", "SQL Server (2.0)"},
      {"Microsoft SQL Server vNext\r\nsomething - 1.0", "Microsoft SQL Server vNext"},
      {"Microsoft SQL Server 2017 -    \r\n", "SQL Server 2017 ()"},
      {"Microsoft SQL Server 20190 - 15.0", "SQL Server (15.0)"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(schema::short_server_version(c.text), c.want) << c.text;
}

// The driver comes last because its connect needs the running peer and the trust; it is also
// destroyed first, while the peer can still see its connections close.
class MssqlServerInfoTest : public ::testing::Test {
 protected:
  Peer peer;
  mssql_test::TrustPeers trust{{&peer}};
  std::unique_ptr<MssqlDriver> driver = mssql_test::connect_driver(peer);
};

TEST_F(MssqlServerInfoTest, VersionFromTheServerOrNone) {
  EXPECT_EQ(driver->server_version(), "SQL Server 2019 (15.0.4322.2)");
  // In the raw string the line break stays a backslash and a letter, so the command itself is a
  // single line. The new answer must show at once, which means the version is not remembered from
  // the call before.
  ASSERT_EQ(peer.control(R"(VERSION "Microsoft SQL Azure (RTM) - 12.0.2000.8\n\tMay 2 2024")"), "OK");
  EXPECT_EQ(driver->server_version(), "SQL Server (12.0.2000.8)");
  ASSERT_EQ(peer.control("VERSION null"), "OK");
  EXPECT_EQ(driver->server_version(), std::nullopt) << "a NULL version";
  // Every client gone and no new one admitted: the check-out fails.
  ASSERT_EQ(peer.control("DROP_FROM 1"), "OK");
  peer.control("CLOSE_ALL");
  EXPECT_EQ(driver->server_version(), std::nullopt);
  // No version is returned both for a NULL and for a failed check-out, so the connection test is
  // what proves that the second one is a real failure.
  auto test = driver->test_connection();
  ASSERT_FALSE(test);
  EXPECT_EQ(test.error().kind(), core::ErrorKind::Connection);
}

// With a single client, both calls have to share it, so an answer left unread by the connection
// test would break the statement after it.
TEST(MssqlServerInfo, TheConnectionTestLeavesItsClientReadyForTheNextStatement) {
  Peer peer;
  mssql_test::TrustPeers trust({&peer});
  PoolSettings one = mssql_test::fast_pool();
  one.max_clients = 1;
  auto driver = mssql_test::connect_driver(peer, one);
  // Empties the peer's log so that its first entry belongs to the connection test and not to the
  // sign-in.
  peer.control("CLEAR_REQUESTS");
  ASSERT_TRUE(driver->test_connection());
  auto next = driver->execute_with_max_rows("select n from numbers", 100);
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_EQ(std::get<core::QueryResult>(next->value).rows.size(), 10u);
  const auto sent = mssql_test::requests(peer);
  // At least two, not exactly two, leaves room for requests the pool sends on its own.
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent.front().id, sent.back().id) << "one client served both";
  EXPECT_TRUE(driver->disconnect());
  EXPECT_TRUE(driver->disconnect());
  EXPECT_EQ(driver->list_schemas().value().size(), 3u) << "disconnect leaves the driver usable";
}

TEST_F(MssqlServerInfoTest, MetadataIsAFreshRecordEachTime) {
  // This copy is changed below, and neither the second record nor a later one may show the change.
  auto first = driver->database_metadata();
  const auto second = driver->database_metadata();
  first.type_definitions.clear();
  first.operators.push_back("<>");
  EXPECT_EQ(second.type_definitions.size(), 28u);
  // Entries 11 and 27, the last, are checked by position, so the order of the list is fixed along
  // with its size.
  EXPECT_EQ(second.type_definitions[11].id, "nvarchar");
  EXPECT_EQ(second.type_definitions[11].label, "NVarchar");
  EXPECT_EQ(second.type_definitions[27].label, "XML");
  EXPECT_EQ(second.operators, (std::vector<std::string>{"=", "!=", "<", ">", "<=", ">=", "LIKE", "NOT LIKE", "IN",
                                                        "NOT IN", "IS NULL", "IS NOT NULL", "BETWEEN"}));
  EXPECT_TRUE(second.capabilities.supports_schemas && second.capabilities.supports_database_switch &&
              second.capabilities.supports_create_table && second.capabilities.supports_foreign_keys &&
              second.capabilities.has_separate_databases_and_schemas);
  EXPECT_EQ(driver->database_metadata().operators.size(), 13u);

  const core::SqlLexicalRules rules = driver->sql_lexical_rules();
  // Compares the record's first 13 bytes as they lie in memory, which ties the test to the order
  // of the fields as well as to their values. Adding or moving a field in SqlLexicalRules
  // therefore means updating this list.
  std::uint8_t bytes[13];
  std::memcpy(bytes, &rules, sizeof bytes);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 13),
            (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 0, 1, 0}));
}

}  // namespace
}  // namespace zevrindb::driver_mssql

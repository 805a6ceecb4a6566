// The result-size cap of an MCP statement reaches every SQL driver: rows of
// 1 MiB stop being read once the cap is passed, on MariaDB and SQLite as on
// PostgreSQL, through both the pinned session and the shared driver.

#include <sqlite3.h>

#include <string>

#include <gtest/gtest.h>

#include "mcp/mcp_rig.hpp"
#include "mcp/servers.hpp"
#include "zevrindb/drivers/registry.hpp"
#include "zevrindb/sdk/mcp_sessions.hpp"
#include "zevrindb/testing/run_sync.hpp"
#include "zevrindb/testing/test_servers.hpp"

namespace zevrindb::sdk::testing {
namespace {

// Makes servers produce far more text than a statement may return and checks where reading stops.
// One test goes the whole way through a paired MCP client and reads the row count from the
// session's history; the other calls the drivers directly with a small byte budget, on a pinned
// session and on the shared driver. The rows are generated by the queries, so neither database
// needs a table.
struct Server {
  const char* name;
  core::SavedConnection saved;
  std::optional<std::string> password;
  std::string huge_rows;  // 300 rows of 1 MiB of text
};

class McpResultCap : public ::testing::Test {
 protected:
  McpResultCap() {
    sqlite3* db = nullptr;
    // Opening and closing leaves an empty database at the path, which is enough for queries that
    // generate their rows.
    EXPECT_EQ(sqlite3_open(sqlite_file().c_str(), &db), SQLITE_OK);
    sqlite3_close(db);
  }
  std::filesystem::path sqlite_file() const { return rig.dir.path() / "cap.db"; }

  McpRig rig;
  MariaDatabase maria;
};

TEST_F(McpResultCap, HugeRowsStopAtTheCapOnEveryServer) {
  // hex writes two digits for a byte, so 524,288 zero bytes become 1,048,576 characters, the same
  // length as the MariaDB rows.
  const std::string sqlite_rows =
      "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 300) "
      "SELECT hex(zeroblob(524288)) FROM c";
  const Server servers[] = {
      {"MariaDB", maria.saved("maria"), MariaDatabase::password(), "SELECT REPEAT('x', 1048576) FROM seq_1_to_300"},
      {"SQLite", saved_record("lite", "sqlite", "", std::nullopt, "", sqlite_file().string()), std::nullopt,
       sqlite_rows},
  };
  // Both connections are saved before the allowlist names them and the client is paired.
  for (const Server& server : servers) rig.save(server.saved, server.password);
  rig.allow({"maria", "lite"});
  const std::string client = rig.pair("agent");

  for (const Server& server : servers) {
    SCOPED_TRACE(server.name);
    // The same client moves from one server to the next; last_rows_read follows its current
    // session, so the count belongs to this server.
    ASSERT_TRUE(rig.run(rig.engine->mcp_sessions().mcp_connect(client, server.saved.id)));
    auto answered = rig.run(rig.engine->mcp_sessions().mcp_query(client, server.huge_rows, std::nullopt, std::nullopt));
    ASSERT_TRUE(answered) << answered.error().message();
    const auto& page = std::get<core::McpRowsPage>(answered->value);
    EXPECT_LE(rig.last_rows_read(client), 33u);
    EXPECT_GE(rig.last_rows_read(client), 31u);
    EXPECT_TRUE(page.page.engine_limit_hit);
    EXPECT_TRUE(page.page.values_truncated);
    // Stopping in the middle of a result must leave the connection usable, with no unread rows in
    // the way of the next statement.
    auto next = rig.run(rig.engine->mcp_sessions().mcp_query(client, "SELECT 1", std::nullopt, std::nullopt));
    EXPECT_TRUE(next) << next.error().message();
  }
}

TEST_F(McpResultCap, DriversStopAtTheBudgetAndIgnoreNoBudget) {
  const auto registry = drivers::with_builtin_factories();
  core::ConnectionInfo maria_info = zevrindb::testing::test_server_info("MYSQL", core::DatabaseType::Mysql);
  // The test server's settings are pointed at the fixture's own database.
  maria_info.database = maria.name;
  core::ConnectionInfo lite_info;
  lite_info.database_type = core::DatabaseType::Sqlite;
  lite_info.host = sqlite_file().string();
  struct Case {
    const char* name;
    core::ConnectionInfo info;
    std::string rows;
  };
  // As above, 500 zero bytes give 1,000 hex characters, so both servers return rows of equal size.
  const Case cases[] = {
      {"MariaDB", maria_info, "SELECT REPEAT('x', 1000) FROM seq_1_to_100"},
      {"SQLite", lite_info,
       "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 100) SELECT hex(zeroblob(500)) FROM "
       "c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto driver = zevrindb::testing::run_sync(registry.connect(c.info));
    ASSERT_TRUE(driver) << driver.error().message();
    auto session = (*driver)->open_session();
    ASSERT_TRUE(session) << session.error().message();
    // Each row is 1004 bytes of JSON (["x…x"]): the tenth passes 10,000.
    auto pinned = (*session)->execute_with_limits(c.rows, 1000, 10'000);
    ASSERT_TRUE(pinned) << pinned.error().message();
    // Nine rows come to 9,036 bytes and stay under the budget; the tenth brings 10,040 and is
    // still kept. The row limit of 1000 is out of reach with 100 rows, so the bytes alone decide.
    EXPECT_EQ(std::get<core::QueryResult>(pinned->value).rows.size(), 10u);
    EXPECT_TRUE(std::get<core::QueryResult>(pinned->value).truncated);
    auto shared = (*driver)->execute_with_limits(c.rows, 1000, 10'000);
    ASSERT_TRUE(shared) << shared.error().message();
    EXPECT_EQ(std::get<core::QueryResult>(shared->value).rows.size(), 10u);
    EXPECT_TRUE(std::get<core::QueryResult>(shared->value).truncated);
    // Without a byte budget the same statement must return its 100 rows and not be marked as
    // truncated.
    auto whole = (*driver)->execute_with_limits(c.rows, 1000, std::nullopt);
    ASSERT_TRUE(whole) << whole.error().message();
    EXPECT_EQ(std::get<core::QueryResult>(whole->value).rows.size(), 100u);
    EXPECT_FALSE(std::get<core::QueryResult>(whole->value).truncated);
    // The pinned session is let go before the driver that opened it disconnects.
    session->reset();
    (void)(*driver)->disconnect();
  }
}

}  // namespace
}  // namespace zevrindb::sdk::testing

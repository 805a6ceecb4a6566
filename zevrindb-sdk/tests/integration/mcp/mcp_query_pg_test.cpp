// The MCP query tool against the PostgreSQL test server: the row budget and
// offset decide how many rows are read, the page keeps to its budgets, and a
// result of huge rows stops at the result-size cap instead of filling memory.

#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp/mcp_rig.hpp"
#include "mcp/servers.hpp"
#include "zevrindb/sdk/connector.hpp"
#include "zevrindb/sdk/mcp_sessions.hpp"
#include "zevrindb/sdk/mcp_state.hpp"
#include "zevrindb/sdk/query_execution.hpp"
#include "zevrindb/testing/run_sync.hpp"

namespace zevrindb::sdk::testing {
namespace {

// Sends statements through mcp_query as a paired client whose session is on one saved connection,
// then checks two views of the outcome: the page handed to the client and the row count in the
// session's history, read through last_rows_read. The fixture saves the connection, allows it,
// pairs the client and connects, in that order, because each step relies on the one before. Other
// tests compare the same server without MCP in between, and read the activity file and the copied
// audit entries.
constexpr std::uint64_t kMaxOffset = std::numeric_limits<std::uint64_t>::max();

class McpQueryPg : public ::testing::Test {
 protected:
  McpQueryPg() {
    rig.save(db.saved("pg"), PgDatabase::password());
    // A cap of 100 rows lets a result of 200 rows overrun the budget while the test stays quick.
    rig.allow({"pg"}, [](core::McpSettings& s) { s.max_rows_cap = 100; });
    client = rig.pair("agent");
    // The ASSERT macros return from their function and do not compile in a constructor, so a
    // failed connect is recorded here and the test body still runs.
    EXPECT_TRUE(rig.run(rig.engine->mcp_sessions().mcp_connect(client, "pg")));
  }

  core::DbResult<core::McpQueryOutcome> query(std::string sql, std::optional<std::uint32_t> max_rows = std::nullopt,
                                              std::optional<std::uint64_t> offset = std::nullopt) {
    return rig.run(rig.engine->mcp_sessions().mcp_query(client, std::move(sql), max_rows, offset));
  }

  // Declared before the rig, so it is destroyed after it: the engine is gone by the time the
  // database object ends.
  PgDatabase db;
  McpRig rig;
  std::string client;
};

TEST_F(McpQueryPg, BudgetsAndOffsetsDecideTheRowsReadAndThePage) {
  struct Case {
    const char* name;
    int result_rows;
    std::optional<std::uint32_t> max_rows;
    std::optional<std::uint64_t> offset;
    // One row beyond the page is read to learn whether more follow: 101 for a page of 100, 2 for a
    // page of 1.
    std::uint64_t rows_read;
    std::uint64_t returned;
    bool more;
    std::optional<std::uint64_t> next_offset;
    // Set when the read starts at the first row and reaches the end, as with 30 of 30. An offset
    // of 120 into 120 rows reaches the end too, yet leaves it empty.
    std::optional<std::uint64_t> total;
    bool engine_limit;
  };
  // A request for 0 rows is raised to 1, and one for 1000 is lowered to the cap of 100. With the
  // largest offset, adding a page size would wrap a 64-bit number; the read must instead stop
  // after 10,000 of the 20,000 rows and report the engine limit, with no next offset.
  const Case cases[] = {
      {"whole small result", 30, std::nullopt, std::nullopt, 30, 30, false, std::nullopt, 30, false},
      {"budget held to the cap", 200, 1000, std::nullopt, 101, 100, true, 100, std::nullopt, false},
      {"zero rows asked", 200, 0, std::nullopt, 2, 1, true, 1, std::nullopt, false},
      {"offset at the end", 120, std::nullopt, 120, 120, 0, false, std::nullopt, std::nullopt, false},
      {"largest offset", 20000, std::nullopt, kMaxOffset, 10000, 0, true, std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answered =
        query(fmt::format("SELECT g, 'row ' || g FROM generate_series(1, {}) g", c.result_rows), c.max_rows, c.offset);
    ASSERT_TRUE(answered) << answered.error().message();
    const auto& page = std::get<core::McpRowsPage>(answered->value);
    EXPECT_EQ(rig.last_rows_read(client), c.rows_read);
    EXPECT_EQ(page.rows.size(), c.returned);
    EXPECT_EQ(page.page.rows_returned, c.returned);
    EXPECT_EQ(page.page.more_available, c.more);
    EXPECT_EQ(page.page.next_offset, c.next_offset);
    EXPECT_EQ(page.page.total_rows, c.total);
    EXPECT_EQ(page.page.engine_limit_hit, c.engine_limit);
    ASSERT_EQ(page.columns.size(), 2u);
  }
}

TEST_F(McpQueryPg, StatementWithoutRowsComesBackInItsPlainForm) {
  // The rail refuses SET, whose answer has no rows; a statement of only a
  // comment reaches the server and comes back without rows as well.
  ASSERT_FALSE(query("SET application_name = 'agent'"));
  auto answered = query("-- nothing to run");
  ASSERT_TRUE(answered) << answered.error().message();
  // get_if gives null when the answer is a page of rows, so the wrong form fails the assertion
  // below instead of throwing.
  const auto* result = std::get_if<core::ExecutionResult>(&answered->value);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->kind(), core::ExecutionResult::Kind::Affected);
}

TEST_F(McpQueryPg, QueryEntryOfTheActivityLogNamesTheClient) {
  ASSERT_TRUE(query("SELECT 41 + 1"));
  // The entries must be on disk before the file is opened, or the loop could miss the query.
  zevrindb::testing::run_sync(rig.engine->mcp().mcp_activity_store()->flush());
  std::ifstream in(rig.dir.path() / "mcp-activity.jsonl");
  bool found = false;
  for (std::string line; std::getline(in, line);) {
    const auto entry = nlohmann::json::parse(line);
    // The file also holds entries for other actions, which carry no meaning for this check.
    if (entry["action"] != "query") continue;
    found = true;
    EXPECT_EQ(entry["mcp"]["client_id"], client);
    EXPECT_EQ(entry["mcp"]["client_name"], "agent");
    EXPECT_EQ(entry["mcp"]["policy_mode"], "read_only");
  }
  EXPECT_TRUE(found);
}

TEST_F(McpQueryPg, HugeRowsStopAtTheResultCapAndTheFirstIsShrunk) {
  auto answered = query("SELECT repeat('x', 1048576) FROM generate_series(1, 300)");
  ASSERT_TRUE(answered) << answered.error().message();
  const auto& page = std::get<core::McpRowsPage>(answered->value);
  // Rows of 1 MiB stop after about 32 MiB, far short of the 300 asked for; the bounds leave one
  // row either way.
  EXPECT_LE(rig.last_rows_read(client), 33u);
  EXPECT_GE(rig.last_rows_read(client), 31u);
  EXPECT_TRUE(page.page.engine_limit_hit);
  EXPECT_TRUE(page.page.values_truncated);
  // Of the 31 to 33 rows read, the page keeps one, and even that value is cut and ends in a note
  // of its full size.
  ASSERT_EQ(page.rows.size(), 1u);
  const auto& text = std::string(page.rows[0][0].text());
  EXPECT_TRUE(text.ends_with("…[truncated: 1048576 bytes]")) << text.substr(text.size() - 40);
  // The session is ready for the next statement.
  EXPECT_TRUE(query("SELECT 1"));
}

TEST_F(McpQueryPg, DesktopQueriesHaveNoResultCap) {
  rig.save(db.saved("desk"), PgDatabase::password());
  auto token = rig.run(rig.engine->connector().connect_saved("shared", "desk", std::nullopt, std::nullopt));
  ASSERT_TRUE(token) << token.error().message();
  // 40 rows of 1 MiB are more than the 33 at which an MCP read has stopped, so a cap applied here
  // by mistake would show as missing rows.
  auto result = rig.run(
      rig.engine->query_execution().execute_query(*token, "SELECT repeat('x', 1048576) FROM generate_series(1, 40)"));
  ASSERT_TRUE(result) << result.error().message();
  const auto& rows = std::get<core::QueryResult>(result->value);
  EXPECT_EQ(rows.rows.size(), 40u);
  EXPECT_FALSE(rows.truncated);
}

TEST_F(McpQueryPg, RefusedWriteIsAuditedAndChangesNothing) {
  PgConn watch(db.name);
  watch.value("CREATE TABLE t (id int)");
  // The line break checks that the audit entry names the kind of statement and carries none of its
  // text.
  auto refused = query("UPDATE t SET id = 2\nWHERE id = 1");
  ASSERT_FALSE(refused);
  ASSERT_TRUE(refused.error().is<core::errors::ReadOnlyMode>());
  const auto denied = rig.audit->entries(core::AuditAction::McpDenied);
  ASSERT_EQ(denied.size(), 1u);
  EXPECT_EQ(denied[0].details, "read_only_mode: UPDATE");
  EXPECT_TRUE(query("SELECT 1"));
}

}  // namespace
}  // namespace zevrindb::sdk::testing

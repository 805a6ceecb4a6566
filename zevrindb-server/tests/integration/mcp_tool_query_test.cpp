// The sidecar's query tool over HTTP: pages of a real PostgreSQL result under
// the row and byte budgets, the length and time limits, and writes of every
// kind refused by the read-only rail on all three databases, each refusal in
// the activity log once and the tables unchanged.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "integration/fixture_databases.hpp"
#include "integration/row_texts.hpp"
#include "support/mcp_tool_env.hpp"
#include "zevrindb/core/entities/storage_models/profile.hpp"
#include "zevrindb/sdk/mcp_state.hpp"
#include "zevrindb/sdk/storage_repo.hpp"

namespace zevrindb::server::testing {
namespace {

using nlohmann::json;
using Ordered = nlohmann::ordered_json;

// Fixture for the PostgreSQL tests of the query tool: each test starts with its own database, a
// paired client and a session already open on the saved connection "pg".
class McpToolQuery : public ::testing::Test {
 protected:
  // The order matters: connecting succeeds only for a connection that is both saved and on the
  // allowlist, and it needs the client that pairing returns.
  McpToolQuery() {
    env.save("pg", db.connection());
    env.allow({"pg"});
    agent = env.pair();
    env.connect(agent, "pg");
  }

  // An absent argument leaves its key out of the body, so the route applies its own default. A
  // zero is present and is sent as 0, which the "zero rows asked" case relies on.
  ClientResponse query(const std::string& sql, std::optional<std::uint64_t> max_rows = std::nullopt,
                       std::optional<std::uint64_t> offset = std::nullopt) {
    json body = {{"sql", sql}};
    if (max_rows) body["max_rows"] = *max_rows;
    if (offset) body["offset"] = *offset;
    return env.post("/api/mcp/query", body.dump(), agent);
  }

  // Members are destroyed in reverse order, so env goes before the database that its sessions are
  // open on.
  FixtureDatabases db{Kind::Postgres};
  McpToolEnv env;
  McpClient agent;
};

TEST_F(McpToolQuery, PagesFollowTheBudgetsAndTheEngineLimit) {
  for (const int rows : {10, 120, 20'000}) db.add_ranked_table(rows);

  // One request and the page it must give. `first` stays empty when no row is expected, and `meta`
  // serves twice: for the values of the paging keys and for which keys appear, in which order.
  struct Case {
    std::string label;
    std::string sql;
    std::optional<std::uint64_t> max_rows;
    std::optional<std::uint64_t> offset;
    std::size_t rows;
    std::optional<long> first;  // the first row's n
    Ordered meta;               // the paging keys but execution_time_ms, in order
  };
  const auto ranked = [](int n) { return "SELECT n FROM app.ranked_" + std::to_string(n) + " ORDER BY n"; };
  // The numbers follow from offset plus rows returned. With 120 rows and the default budget of 50,
  // the first page ends at next_offset 50, and offset 100 leaves 20 rows starting at n = 101. A
  // budget of 0 is raised to 1, so a page still moves forward; 100,000 is cut to 500, so offset
  // 9,000 leads to 9,500. total_rows is expected only when one page holds the whole result. Past
  // the engine's limit more rows are reported, but no next_offset is given.
  const Case cases[] = {
      {"default budget",
       ranked(120),
       {},
       {},
       50,
       1,
       {{"rows_returned", 50},
        {"row_budget", 50},
        {"byte_budget", 1048576},
        {"offset", 0},
        {"budget_truncated", true},
        {"values_truncated", false},
        {"engine_limit_hit", false},
        {"more_available", true},
        {"next_offset", 50}}},
      {"last page",
       ranked(120),
       {},
       100,
       20,
       101,
       {{"rows_returned", 20},
        {"row_budget", 50},
        {"byte_budget", 1048576},
        {"offset", 100},
        {"budget_truncated", false},
        {"values_truncated", false},
        {"engine_limit_hit", false},
        {"more_available", false}}},
      {"whole result",
       ranked(10),
       {},
       {},
       10,
       1,
       {{"rows_returned", 10},
        {"row_budget", 50},
        {"byte_budget", 1048576},
        {"offset", 0},
        {"budget_truncated", false},
        {"values_truncated", false},
        {"engine_limit_hit", false},
        {"more_available", false},
        {"total_rows", 10}}},
      {"zero rows asked",
       ranked(10),
       0,
       {},
       1,
       1,
       {{"rows_returned", 1},
        {"row_budget", 1},
        {"byte_budget", 1048576},
        {"offset", 0},
        {"budget_truncated", true},
        {"values_truncated", false},
        {"engine_limit_hit", false},
        {"more_available", true},
        {"next_offset", 1}}},
      {"above the cap",
       ranked(20'000),
       100'000,
       9'000,
       500,
       9'001,
       {{"rows_returned", 500},
        {"row_budget", 500},
        {"byte_budget", 1048576},
        {"offset", 9000},
        {"budget_truncated", true},
        {"values_truncated", false},
        {"engine_limit_hit", false},
        {"more_available", true},
        {"next_offset", 9500}}},
      {"past the engine's limit",
       ranked(20'000),
       {},
       20'000,
       0,
       {},
       {{"rows_returned", 0},
        {"row_budget", 50},
        {"byte_budget", 1048576},
        {"offset", 20000},
        {"budget_truncated", false},
        {"values_truncated", false},
        {"engine_limit_hit", true},
        {"more_available", true}}},
  };
  for (const Case& c : cases) {
    const ClientResponse answer = query(c.sql, c.max_rows, c.offset);
    ASSERT_EQ(answer.status, 200u) << c.label << ": " << answer.body;
    // Parsed as ordered JSON because the plain json type sorts its keys, which would hide the
    // order the server wrote them in.
    const Ordered page = Ordered::parse(answer.body).at("data");
    EXPECT_EQ(page.at("columns").size(), 1u) << c.label;
    EXPECT_EQ(page.at("columns")[0].at("name"), "n") << c.label;
    EXPECT_EQ(page.at("rows").size(), c.rows) << c.label;
    // A page without rows has no first cell to compare.
    if (c.first) {
      EXPECT_EQ(page["rows"][0][0], *c.first) << c.label;
    }
    EXPECT_TRUE(page.at("execution_time_ms").is_number_unsigned()) << c.label;
    // Keys in their order, execution_time_ms last.
    Ordered meta = Ordered::object();
    std::vector<std::string> order;
    for (auto it = page.begin(); it != page.end(); ++it) order.push_back(it.key());
    EXPECT_EQ(order.back(), "execution_time_ms") << c.label;
    // A key missing from the answer becomes null here, so it shows up as a mismatch in the
    // comparison below instead of throwing.
    for (auto it = c.meta.begin(); it != c.meta.end(); ++it) meta[it.key()] = page.value(it.key(), Ordered());
    EXPECT_EQ(meta, c.meta) << c.label << ": " << page.dump().substr(0, 600);
    // Comparing the full key list also catches keys that should be absent: "last page", for
    // example, must carry neither next_offset nor total_rows.
    std::vector<std::string> expected_order = {"columns", "rows"};
    for (auto it = c.meta.begin(); it != c.meta.end(); ++it) expected_order.push_back(it.key());
    expected_order.push_back("execution_time_ms");
    EXPECT_EQ(order, expected_order) << c.label;
  }
}

TEST_F(McpToolQuery, AHugeFirstRowIsShrunkAndASecondEndsThePage) {
  db.add_huge_cells(2);
  const std::string sql = "SELECT id, body FROM app.huge_cells ORDER BY id";
  const ClientResponse first = query(sql);
  ASSERT_EQ(first.status, 200u) << first.body.substr(0, 300);
  // The byte budget is 1,048,576; the extra 4,096 leaves room for what surrounds the rows in the
  // answer.
  EXPECT_LE(first.body.size(), 1'048'576u + 4'096u);
  json page = mcp_answers::body_of(first).at("data");
  ASSERT_EQ(page.at("rows").size(), 1u);
  EXPECT_EQ(page["rows"][0][0], 1);
  EXPECT_LT(page["rows"][0][1].get<std::string>().size(), 1'048'576u);
  // The two flags tell different things: values_truncated that the cell itself was cut,
  // budget_truncated that the second row was left for the next page.
  EXPECT_TRUE(page.at("values_truncated"));
  EXPECT_TRUE(page.at("budget_truncated"));
  EXPECT_EQ(page.at("next_offset"), 1);
  EXPECT_FALSE(page.contains("total_rows"));

  // Offset 1 is the next_offset of the first page. The second row is cut as well, but no row
  // follows it, so budget_truncated is false and there is nowhere further to page.
  json next = mcp_answers::body_of(query(sql, std::nullopt, 1)).at("data");
  ASSERT_EQ(next.at("rows").size(), 1u);
  EXPECT_EQ(next["rows"][0][0], 2);
  EXPECT_TRUE(next.at("values_truncated"));
  EXPECT_FALSE(next.at("budget_truncated"));
  EXPECT_FALSE(next.contains("next_offset"));
}

// The pipeline's own limits answer as they do for the desktop: a statement
// over the length limit is refused unrun, and one past the user's time-out
// (5 s, the lowest it may be) answers 504, not the 408 that a browser resends.
TEST_F(McpToolQuery, LengthAndTimeLimitsAnswerTheirErrors) {
  // The padding sits in a comment, so the statement is valid SQL and only its length can get it
  // refused: 12 + 1,000,000 = 1,000,012 bytes, the figure the message must name.
  const std::string padded = "SELECT 1 -- " + std::string(1'000'000, 'x');
  const ClientResponse long_one = query(padded);
  ASSERT_EQ(long_one.status, 413u) << long_one.body.substr(0, 300);
  EXPECT_EQ(error_of(long_one).value("code", ""), "QUERY_TOO_LONG");
  EXPECT_EQ(error_of(long_one).value("message", ""),
            "Query too long: " + std::to_string(padded.size()) + " bytes, max 1000000 bytes");

  auto shorten = [](core::Profile& profile) -> std::expected<void, core::ZevrinDbError> {
    profile.settings.query_timeout = 1;  // clamped up to 5 s
    return {};
  };
  // The client's session was opened in the fixture's constructor, before this change, and the next
  // query is still expected to follow the new time-out.
  ASSERT_TRUE(env.mcp().world().run(env.engine().storage_repo()->update_profile("shared", std::move(shorten))));
  // The cross join yields 10 billion rows to count, far more than fits into five seconds.
  const ClientResponse slow =
      query("SELECT count(*) FROM generate_series(1, 100000) a CROSS JOIN generate_series(1, 100000) b");
  ASSERT_EQ(slow.status, 504u) << slow.body;
  EXPECT_EQ(error_of(slow).value("code", ""), "QUERY_TIMEOUT");
  // The message names the clamped limit, 5s, and not the 1 stored in the profile.
  EXPECT_EQ(error_of(slow).value("message", ""), "Query exceeded 5s timeout");
  // The session is still usable afterwards.
  EXPECT_EQ(query("SELECT 1").status, 200u);
}

// Writes through the query tool, whatever the MCP mode says.
class McpToolWrites : public ::testing::TestWithParam<Kind> {};

// Runs on all three databases with the mode set to writes with confirmation, so a refusal here
// cannot come from the MCP mode being read-only.
TEST_P(McpToolWrites, AreRefusedOnceInTheActivityLogAndChangeNothing) {
  FixtureDatabases db(GetParam());
  McpToolEnv env;
  env.save("db", db.connection());
  env.allow({"db"}, [](core::McpSettings& settings) { settings.mode = core::McpMode::WritesWithConfirmation; });
  const McpClient agent = env.pair();
  env.connect(agent, "db");

  const std::string s = GetParam() == Kind::Postgres ? "app." : "";
  // Three ways to bring a write in: openly, inside or after a WITH clause, and as the second
  // statement behind a harmless SELECT. PostgreSQL accepts a DELETE inside the WITH itself, so
  // there the outer statement is a plain SELECT; the other two get the DELETE after it.
  std::vector<std::string> writes = {
      "INSERT INTO " + s + "customers (email) VALUES ('eve@example.com')",
      GetParam() == Kind::Postgres
          ? "WITH gone AS (DELETE FROM app.orders RETURNING id) SELECT count(*) FROM gone"
          : "WITH doomed AS (SELECT id FROM orders) DELETE FROM orders WHERE id IN (SELECT id FROM doomed)",
      "SELECT 1; DELETE FROM " + s + "orders",
  };
  // dblink_exec runs its text over a connection of its own, so a read-only transaction on the
  // client's session would not stop this DELETE.
  if (GetParam() == Kind::Postgres) {
    writes.push_back("SELECT dblink_exec('dbname=" + db.connection().database + "', 'DELETE FROM app.orders')");
  }
  // Packs both counts into one number: 3 customers and 3 orders give 3 * 100 + 3 = 303, so a
  // change in either table shows.
  const std::string counts =
      "SELECT (SELECT count(*) FROM " + s + "customers) * 100 + (SELECT count(*) FROM " + s + "orders)";
  const std::string before = db.scalar(counts);
  for (const std::string& sql : writes) {
    // Counted afresh for each statement, so one that is logged twice or not at all fails under its
    // own text.
    const std::size_t denials = env.mcp().count("mcp_denied");
    const ClientResponse answer = env.post("/api/mcp/query", json{{"sql", sql}}.dump(), agent);
    ASSERT_EQ(answer.status, 403u) << sql << ": " << answer.body;
    EXPECT_EQ(error_of(answer).value("code", ""), "READ_ONLY_MODE") << sql;
    EXPECT_EQ(env.mcp().count("mcp_denied"), denials + 1) << sql;
    const json denial = env.mcp().activity().back();
    EXPECT_EQ(denial.at("mcp").at("client_id"), agent.id) << sql;
  }
  // Read through the fixture's own connection, not through the tool under test.
  EXPECT_EQ(db.scalar(counts), before);
  // Pins the starting rows too: with empty tables the deletes would change nothing and the
  // comparison above would prove little.
  EXPECT_EQ(before, "303");
}

// The desktop's table of row texts through the sidecar's route: rows behind
// comments and parentheses, cut at the agent's budget; writes behind
// comments still refused by the rail, and a NUL byte refused unsent.
class McpToolReads : public ::testing::TestWithParam<Kind> {};

TEST_P(McpToolReads, AnswerRowsWhateverStandsFirst) {
  FixtureDatabases db(GetParam());
  McpToolEnv env;
  env.save("db", db.connection());
  env.allow({"db"});
  const McpClient agent = env.pair();
  env.connect(agent, "db");
  const auto query = [&](const std::string& sql, std::optional<std::uint64_t> max_rows = std::nullopt) {
    json body = {{"sql", sql}};
    if (max_rows) body["max_rows"] = *max_rows;
    return env.post("/api/mcp/query", body.dump(), agent);
  };
  const std::string customers = GetParam() == Kind::Postgres ? "app.customers" : "customers";
  // The row counts expected below, and the final check that nothing was written, rest on these
  // three customers.
  ASSERT_EQ(db.scalar("SELECT COUNT(*) FROM " + customers), "3");

  for (const RowText& c : row_texts(GetParam(), customers)) {
    const ClientResponse answer = query(c.sql);
    ASSERT_EQ(answer.status, 200u) << c.sql << ": " << answer.body;
    const json page = mcp_answers::body_of(answer).at("data");
    ASSERT_TRUE(page.contains("rows")) << c.sql << ": " << page.dump();
    // A negative count marks a statement whose number of rows is not fixed; it must still give at
    // least one.
    if (c.rows < 0) {
      EXPECT_GE(page["rows"].size(), 1u) << c.sql;
    } else {
      EXPECT_EQ(page["rows"].size(), static_cast<std::size_t>(c.rows)) << c.sql;
    }
    // A budget of 2 cuts only results of three rows or more: 3 rows give 2 with more available,
    // while 2 would fit whole. Negative counts are skipped here too.
    if (c.rows < 3) continue;
    const json capped = mcp_answers::body_of(query(c.sql, 2)).at("data");
    EXPECT_EQ(capped.at("rows").size(), 2u) << c.sql;
    EXPECT_EQ(capped.at("more_available"), true) << c.sql;
  }

  // The comment in front hides the verb from a check of the first word, and RETURNING makes the
  // INSERT answer rows as a read does.
  const std::string writes[] = {
      "-- harmless\nDELETE FROM " + customers,
      "/* just one */ INSERT INTO " + customers + " (email) VALUES ('eve@example.com') RETURNING id",
  };
  for (const std::string& sql : writes) {
    const ClientResponse answer = query(sql);
    ASSERT_EQ(answer.status, 403u) << sql << ": " << answer.body;
    EXPECT_EQ(error_of(answer).value("code", ""), "READ_ONLY_MODE") << sql;
  }

  // The length of 15 is needed: built from the literal alone, the string would end at its leading
  // NUL and come out empty. The JSON dump escapes the byte, so it reaches the route inside the
  // body.
  const std::string nul = "SELECT id FROM " + customers + std::string("\0; DELETE FROM ", 15) + customers;
  const ClientResponse refused = query(nul);
  ASSERT_EQ(refused.status, 400u) << refused.body;
  // The offset counts from zero: "SELECT id FROM " is 15 bytes, so the NUL stands at 28 after
  // app.customers and at 24 after customers.
  EXPECT_EQ(error_of(refused).value("message", ""), "SQL text contains a NUL byte (0x00) at byte offset " +
                                                        std::to_string(nul.find('\0')) +
                                                        "; remove it and run the statement again");
  // The DELETE would have left 0 and the INSERT 4.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + customers), "3");
}

INSTANTIATE_TEST_SUITE_P(Databases, McpToolReads, ::testing::Values(Kind::Postgres, Kind::MariaDb, Kind::Sqlite),
                         [](const ::testing::TestParamInfo<Kind>& info) { return kind_name(info.param); });

INSTANTIATE_TEST_SUITE_P(Databases, McpToolWrites, ::testing::Values(Kind::Postgres, Kind::MariaDb, Kind::Sqlite),
                         [](const ::testing::TestParamInfo<Kind>& info) { return kind_name(info.param); });

}  // namespace
}  // namespace zevrindb::server::testing

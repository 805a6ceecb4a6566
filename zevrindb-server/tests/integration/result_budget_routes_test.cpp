// Interactive results bounded in bytes as well as rows, on PostgreSQL,
// MariaDB and SQLite: rows far wider than the byte budget come back cut at
// it, over POST /api/query and the query socket alike, and say that their
// size cut them, not a row cap; the socket's frames stay small however wide
// the rows.

#include <string>
#include <vector>

#include "integration/route_test_base.hpp"
#include "support/ws_client.hpp"

namespace zevrindb::server::testing {
namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kBudget = 4 * 1024 * kKiB;
constexpr std::size_t kRowBytes = 64 * kKiB;
// More rows than the budget holds and fewer than the select limit.
constexpr int kWideRows = 100;
// The socket cuts a batch once its rows pass this many bytes.
constexpr std::size_t kFrameBytes = 1024 * kKiB;

ops::query::QueryLimits small_budget() {
  ops::query::QueryLimits limits;
  limits.max_result_bytes = kBudget;
  return limits;
}

class ResultBudgetTest : public ::testing::TestWithParam<Kind> {
 protected:
  std::string wide_rows() const {
    const std::string count = std::to_string(kWideRows);
    switch (GetParam()) {
      case Kind::Postgres:
        return "SELECT repeat('x', 65536) AS wide FROM generate_series(1, " + count + ")";
      case Kind::MariaDb:
        return "SELECT REPEAT('x', 65536) AS wide FROM seq_1_to_" + count;
      default:
        return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + count +
               ") SELECT hex(zeroblob(32768)) AS wide FROM n";
    }
  }

  // Cut at the budget: no more rows than it holds plus the one that passed
  // it, every one whole, and marked as cut by size.
  static void expect_cut_by_size(const Json& rows, const Json& totals) {
    EXPECT_LE(rows.size() * kRowBytes, kBudget + kRowBytes);
    EXPECT_GE(rows.size() * kRowBytes, kBudget - kRowBytes);
    for (const Json& row : rows) EXPECT_EQ(row.at(0).get_ref<const std::string&>().size(), kRowBytes);
    EXPECT_EQ(totals["truncated"], true);
    EXPECT_EQ(totals.value("truncated_by", Json()), "size") << totals.dump();
    EXPECT_FALSE(totals.contains("row_cap")) << totals.dump();
  }

  FixtureDatabases db{GetParam()};
  RouteEnv env{small_budget()};
  std::string token = env.connect(db.connection());
};

TEST_P(ResultBudgetTest, RowsPastTheByteBudgetAreCutAndSaySo) {
  {
    SCOPED_TRACE("POST /api/query");
    const ClientResponse answer = env.call("POST", "/api/query", token, Json{{"sql", wide_rows()}}.dump());
    ASSERT_EQ(answer.status, 200u) << answer.body.substr(0, 300);
    const Json data = body_of(answer)["data"];
    expect_cut_by_size(data["rows"], data);
  }
  {
    SCOPED_TRACE("query socket");
    auto socket = WsClient::open(env.port(), "/api/ws/query", {{"cookie", "zevrindb_session=" + token}});
    const std::vector<std::string> frames = socket->run(Json{{"sql", wide_rows()}}.dump());
    ASSERT_GE(frames.size(), 2u);
    Json rows = Json::array();
    for (std::size_t i = 1; i + 1 < frames.size(); ++i) {
      const Json batch = Json::parse(frames[i]);
      ASSERT_EQ(batch["type"], "batch") << frames[i].substr(0, 100);
      EXPECT_EQ(batch["batch"], i);
      // Fewer rows than the batch size of 100: the frame ends past its byte bound.
      EXPECT_LE(frames[i].size(), kFrameBytes + kRowBytes + kKiB);
      for (const Json& row : batch["rows"]) rows.push_back(row);
    }
    EXPECT_GE(frames.size(), 2 + kBudget / (kFrameBytes + kRowBytes));
    const Json complete = Json::parse(frames.back());
    ASSERT_EQ(complete["type"], "complete") << frames.back().substr(0, 300);
    expect_cut_by_size(rows, complete);
  }
  // Narrow rows under the budget are whole and unmarked.
  const Json data = body_of(env.call("POST", "/api/query", token, Json{{"sql", "SELECT 1 AS one"}}.dump()))["data"];
  EXPECT_EQ(data["truncated"], false);
  EXPECT_FALSE(data.contains("truncated_by"));
}

ZEVRINDB_ON_EVERY_DATABASE(ResultBudgetTest);

}  // namespace
}  // namespace zevrindb::server::testing

// A SQL Server connection over HTTP against the scripted TDS peer (no SQL
// Server runs here): connect, free SQL with every value type, a statement past
// the time-out, and a page of a table.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "integration/route_test_base.hpp"
#include "integration/session_env.hpp"
#include "zevrindb/testing/scripted_peer.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::server::testing {
namespace {

class MssqlRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    const nlohmann::json body = {{"type", "mssql"},
                                 {"host", "127.0.0.1"},
                                 {"port", peer.port()},
                                 {"username", "sa"},
                                 {"password", "Secret#1"},
                                 {"database", "sales"},
                                 {"ssl_mode", "disable"},
                                 {"advanced_options", {{"driver", "mssql"}, {"encrypt", false}}}};
    const ClientResponse answer = window.call("POST", "/api/connect", "", body.dump());
    ASSERT_EQ(answer.status, 200u) << answer.body;
    token = cookie_change(answer).token;
    ASSERT_FALSE(token.empty());
  }
  ClientResponse query(const std::string& sql) {
    return window.call("POST", "/api/query", token, Json{{"sql", sql}}.dump());
  }

  zevrindb::testing::ScriptedPeer peer{{zevrindb::testing::python_interpreter(),
                                        (zevrindb::testing::source_root() / "tds/tests/peer/tds_peer.py").string(),
                                        "--encryption", "not-sup"}};
  RouteEnv env;
  WindowServer window{env};
  std::string token;
};

TEST_F(MssqlRoutes, FreeSqlAnswersEveryValueType) {
  const ClientResponse answer = query("select * from all_types");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const Json data = body_of(answer)["data"];
  EXPECT_EQ(data["type"], "rows");
  ASSERT_EQ(data["rows"].size(), 2u);
  std::map<std::string, Json> first;
  std::map<std::string, std::string> types;
  for (std::size_t i = 0; i < data["columns"].size(); ++i) {
    first[data["columns"][i]["name"]] = data["rows"][0][i];
    types[data["columns"][i]["name"]] = data["columns"][i]["data_type"];
  }
  EXPECT_EQ(first["c_bigint"], Json(std::numeric_limits<std::int64_t>::min()));
  EXPECT_EQ(first["c_tinyint"], 255);
  EXPECT_EQ(first["c_bit"], true);
  EXPECT_EQ(first["c_money"], "922337203685477.5807");
  EXPECT_EQ(first["c_moneyn8"], "-12.34");
  EXPECT_EQ(first["c_decimal38"], "1000000000000000000000000000000");
  EXPECT_EQ(first["c_datetime2"], "2024-01-02 03:04:05.123456700");
  EXPECT_EQ(first["c_dto"], "2024-01-02 03:04:05 +02:00");
  EXPECT_EQ(first["c_guid"], "6f9619ff-8b86-d011-b42d-00c04fc964ff");
  EXPECT_EQ(first["c_varbinary"], Json::parse("[0,255]"));
  EXPECT_EQ(first["c_nvarchar"], "Zürich 東京");
  EXPECT_EQ(first["c_xml"], "<a>1</a>");
  EXPECT_EQ(types["c_intn8"], "BIGINT");
  EXPECT_EQ(types["c_nchar"], "CHAR");
  EXPECT_TRUE(data["rows"][1][0].is_null());
}

TEST_F(MssqlRoutes, AStatementPastTheTimeOutLeavesTheNextOnAFreshSession) {
  const ClientResponse before = query("select @@spid");
  ASSERT_EQ(before.status, 200u) << before.body;
  // The engine's time-out is 30 s; the peer holds this statement for two minutes.
  const ClientResponse slow = query("select * from two_minutes");
  ASSERT_EQ(slow.status, 504u) << slow.body;
  EXPECT_EQ(body_of(slow)["error"]["code"], "QUERY_TIMEOUT");
  const ClientResponse next = query("select @@spid");
  ASSERT_EQ(next.status, 200u) << next.body;
  EXPECT_EQ(body_of(next)["data"]["rows"].size(), 1u);
  EXPECT_NE(body_of(next)["data"]["rows"], body_of(before)["data"]["rows"]) << "the abandoned session was used again";
}

TEST_F(MssqlRoutes, PagesATable) {
  const ClientResponse answer = window.call("GET", "/api/data/dbo/people?page=1&page_size=2", token);
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const Json page = body_of(answer)["data"];
  ASSERT_EQ(page["rows"].size(), 2u);
  EXPECT_EQ(page["rows"][0][1], "Ann");
  EXPECT_EQ(page["rows"][1][5], "5");
  EXPECT_EQ(page["total_rows"], 3);
  EXPECT_EQ(page["columns"][0]["name"], "id");
}

}  // namespace
}  // namespace zevrindb::server::testing

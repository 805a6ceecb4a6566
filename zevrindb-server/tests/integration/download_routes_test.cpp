// The download stash's routes over HTTP with real sessions.
#include <string>

#include "integration/route_test_base.hpp"

namespace zevrindb::server::testing {
namespace {

class DownloadRoutesTest : public RouteTest {
 protected:
  std::string stash(const std::string& body, unsigned status = 200) {
    const ClientResponse answer = post("/api/download", body);
    EXPECT_EQ(answer.status, status) << answer.body;
    if (answer.status != 200) return answer.body;
    return body_of(answer)["id"].get<std::string>();
  }
};

TEST_P(DownloadRoutesTest, ServesTheOwnerTheFileAsAnAttachment) {
  const std::string id = stash(R"({"filename": "Prices 2024 €.csv", "content": "a,b\n1,2\n"})");
  for (int fetch = 0; fetch < 2; ++fetch) {
    const ClientResponse file = get("/api/download/" + id);
    ASSERT_EQ(file.status, 200u);
    EXPECT_EQ(file.body, "a,b\n1,2\n");
    EXPECT_EQ(file.header("content-type"), "application/octet-stream");
    EXPECT_EQ(file.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(file.header("content-disposition"),
              "attachment; filename=\"Prices_2024____.csv\"; filename*=UTF-8''Prices%202024%20%E2%82%AC.csv");
  }
  // Another session, and an unknown id, get an empty 404.
  const ClientResponse foreign = env.call("GET", "/api/download/" + id, env.app_session());
  EXPECT_EQ(foreign.status, 404u);
  EXPECT_EQ(foreign.body, "");
  EXPECT_EQ(get("/api/download/00000000000040000000000000000000").status, 404u);
  EXPECT_EQ(get("/api/download/" + id).status, 200u);

  const std::string empty = stash(R"({"filename": "", "content": ""})");
  const ClientResponse blank = get("/api/download/" + empty);
  EXPECT_EQ(blank.status, 200u);
  EXPECT_EQ(blank.body, "");
  EXPECT_EQ(blank.header("content-disposition"), "attachment; filename=\"download\"; filename*=UTF-8''");
}

TEST_P(DownloadRoutesTest, AnyConnectionTabOfTheBrowserSessionFetchesItsFile) {
  // A tab on another connection of the group stashes with its connection header;
  // the browser's navigation to the file carries the cookie alone.
  const std::string other = env.connect_into_group(token, db.connection());
  const ClientResponse stashed =
      post("/api/download", R"({"filename": "t.sql", "content": "SELECT 1;"})", {{"x-connection-id", other}});
  ASSERT_EQ(stashed.status, 200u) << stashed.body;
  const std::string id = body_of(stashed)["id"].get<std::string>();
  for (const auto& headers : {std::vector<Header>{}, std::vector<Header>{{"x-connection-id", other}}}) {
    const ClientResponse file = get("/api/download/" + id, headers);
    EXPECT_EQ(file.status, 200u);
    EXPECT_EQ(file.body, "SELECT 1;");
  }
  // The page checks the file is there before it navigates.
  const ClientResponse probe = send("HEAD", "/api/download/" + id);
  EXPECT_EQ(probe.status, 200u);
  EXPECT_EQ(probe.body, "");
  EXPECT_EQ(env.call("GET", "/api/download/" + id, env.app_session()).status, 404u);
  EXPECT_EQ(env.call("GET", "/api/download/" + id, env.app_session(), {}, {{"x-connection-id", other}}).status, 401u);
}

TEST_P(DownloadRoutesTest, RefusalsInTheStashsOwnForm) {
  EXPECT_EQ(stash(R"({"filename": "a", "content": 5})", 400),
            R"({"error":{"message":"invalid download request","status":400}})");
  std::string large = R"({"filename": "big", "content": ")";
  large.resize(33'554'432 - 2, 'x');
  large += "\"}";
  ASSERT_EQ(large.size(), 33'554'432u);
  stash(large);
  large.insert(large.size() - 2, "x");
  EXPECT_EQ(stash(large, 413), R"({"error":{"message":"download payload too large or unreadable","status":413}})");
  EXPECT_EQ(env.call("POST", "/api/download", "", R"({"filename": "a", "content": "b"})").status, 401u);
}

INSTANTIATE_TEST_SUITE_P(Sqlite, DownloadRoutesTest, ::testing::Values(Kind::Sqlite), test_name);

}  // namespace
}  // namespace zevrindb::server::testing

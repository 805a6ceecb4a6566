// The readers that run before a handler: JSON bodies, query strings, bounded
// raw bodies, and what a refused body leaves on a kept-alive connection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "lib/route_inputs.hpp"
#include "routes/connection_records.hpp"
#include "support/http_client.hpp"
#include "support/signed_in.hpp"
#include "support/test_server.hpp"
#include "zevrindb/server/router.hpp"

namespace zevrindb::server {
namespace {

using testing::fetch;
using testing::Header;
using testing::TestServer;

// Passed to signed_in_headers by the cases that should get past the content type check.
const std::vector<Header> kJson = {{"content-type", "application/json"}};

// A ConnectRequest body of exactly `size` bytes (an ignored key takes the padding).
std::string connect_body_of_size(std::size_t size) {
  // Head and tail take 38 and 2 bytes, so a size of 2,097,152 gets 2,097,112 bytes of padding. The
  // size must be at least 40, because the unsigned subtraction would wrap below that.
  const std::string head = R"({"type":"postgres","host":"db","pad":")";
  const std::string tail = R"("})";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// Runs a real router on a socket, with three handlers swapped for ones that answer with what their
// reader gave them. The other routes keep their own handlers, so a 500 from one of those can mean
// that its input was accepted and the handler failed later.
class RouteInputsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variables must be gone before build_router runs at the end of SetUp, or values from the
    // developer's shell would reach the router.
    unsetenv("ZEVRINDB_CORS_ORIGIN");
    unsetenv("ZEVRINDB_ALLOWED_HOSTS");
    RouterOptions options;
    // Echo what the readers handed over.
    options.replace(Method::Post, "/api/connect",
                    [](const AppState&, Request&, RouteInput&,
                       const JsonBody<routes::ConnectRequest>& json_body) -> boost::asio::awaitable<Response> {
                      const auto& body = *json_body;
                      // Absent optional fields are written as "-", which keeps the positions
                      // fixed: type "t" and host "h" alone give "t|h|-|-|single".
                      std::string echo = body.type + "|" + body.host + "|" +
                                         (body.port ? std::to_string(*body.port) : "-") + "|" +
                                         (body.password ? std::string(body.password->expose_secret()) : "-") + "|" +
                                         (body.additive ? "additive" : "single");
                      co_return Response::text(200, echo);
                    });
    options.replace(Method::Get, "/api/perf/top-queries",
                    [](const AppState&, Request&, RouteInput&,
                       const QueryParams<QueryMap>& query_string) -> boost::asio::awaitable<Response> {
                      std::string echo;
                      for (const auto& [key, value] : *query_string) {
                        echo += key + "=" + value + ";";
                      }
                      co_return Response::text(200, echo);
                    });
    options.replace(Method::Post, "/api/download",
                    [](const AppState&, Request& request, RouteInput&,
                       const RawBody<kDownloadBodyLimit>& body) -> boost::asio::awaitable<Response> {
                      // Going over the limit does not stop this reader's handler from running; it
                      // gets a flag and decides on the answer itself.
                      co_return Response::text(200, body.over_limit ? "over" : std::to_string(request.body().size()));
                    });
    server_ = std::make_unique<TestServer>(build_router(testing::signed_in_desktop_state(), std::move(options)));
  }

  std::uint16_t port() const { return server_->port(); }

 private:
  std::unique_ptr<TestServer> server_;
};

// One request to /api/connect and its expected answer. The headers are handed to
// signed_in_headers, so a case lists just what matters to the body reader.
struct BodyCase {
  std::string name;
  std::vector<Header> headers;
  std::string body;
  unsigned status;
  std::string text;  // the answer starts with it
};

// The cases separate three kinds of refusal: 415 for the content type, 400 for text that is not
// one complete JSON value, and 422 for valid JSON that does not fit the record. A repeated key
// counts as the last kind.
TEST_F(RouteInputsTest, JsonBodyTable) {
  const std::string k422 = "Failed to deserialize the JSON body into the target type: ";
  // In the array form values are taken by position, so the null stands for a field between port
  // and password that the echo leaves out. Port 70000 is a number but exceeds the 16-bit maximum
  // of 65535, so it is an invalid value, while "5432" in quotes is an invalid type. A fault inside
  // a list is named by its index from zero: the second host's port is hosts[1].port.
  const std::vector<BodyCase> cases = {
      {"accepted", kJson, R"({"type":"postgres","host":"db","port":5432,"password":"pw","extra":[1]})", 200,
       "postgres|db|5432|pw|single"},
      {"json with parameters",
       {{"content-type", "Application/JSON; charset=utf-8"}},
       R"({"type":"mysql","host":"h","additive":true})",
       200,
       "mysql|h|-|-|additive"},
      {"json suffix type",
       {{"content-type", "application/vnd.zevrin+json"}},
       R"({"type":"t","host":"h"})",
       200,
       "t|h|-|-|single"},
      {"array form", kJson, R"(["postgres","db",5432,null,"pw"])", 200, "postgres|db|5432|pw|single"},
      {"no content type",
       {},
       R"({"type":"t","host":"h"})",
       415,
       "Expected request with `Content-Type: application/json`"},
      {"text content type",
       {{"content-type", "text/plain"}},
       R"({"type":"t","host":"h"})",
       415,
       "Expected request with `Content-Type: application/json`"},
      {"malformed", kJson, R"({"type":"t",)", 400, "Failed to parse the request body as JSON: "},
      {"empty body", kJson, "", 400, "Failed to parse the request body as JSON: "},
      {"trailing text", kJson, R"({"type":"t","host":"h"} x)", 400, "Failed to parse the request body as JSON: "},
      {"wrong type", kJson, R"({"type":"t","host":"h","port":"5432"})", 422, k422 + "port: invalid type: string"},
      {"port out of range", kJson, R"({"type":"t","host":"h","port":70000})", 422, k422 + "port: invalid value"},
      {"nested path", kJson, R"({"type":"t","host":"h","hosts":[{"host":"a","port":1},{"host":"b","port":-1}]})", 422,
       k422 + "hosts[1].port: invalid value"},
      {"duplicate key", kJson, R"({"type":"t","host":"h","type":"u"})", 422, k422 + "duplicate field `type`"},
      {"missing key", kJson, R"({"type":"t"})", 422, k422 + "missing field `host`"},
      {"null for a required text", kJson, R"({"type":null,"host":"h"})", 422, k422 + "type: invalid type: null"},
      {"null additive", kJson, R"({"type":"t","host":"h","additive":null})", 422,
       k422 + "additive: invalid type: null"},
      {"short array", kJson, R"(["postgres"])", 422, k422 + "invalid length 1"},
      {"not an object", kJson, R"("postgres")", 422, k422 + "invalid type: string, expected struct ConnectRequest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto response = fetch(port(), "POST", "/api/connect", testing::signed_in_headers(c.headers), c.body);
    EXPECT_EQ(response.status, c.status);
    // Only the start is compared, so the parser's own wording after the prefix may change without
    // breaking the table.
    EXPECT_TRUE(response.body.starts_with(c.text)) << response.body;
    if (c.status != 200) {
      EXPECT_EQ(response.header("content-type"), "text/plain; charset=utf-8");
    }
  }
}

TEST_F(RouteInputsTest, JsonBodyLimitIsTwoMebibytes) {
  // The limit is inclusive: 2 * 1024 * 1024 = 2,097,152 bytes pass, and one byte more is refused
  // below.
  const auto at_limit =
      fetch(port(), "POST", "/api/connect", testing::signed_in_headers(kJson), connect_body_of_size(2'097'152));
  EXPECT_EQ(at_limit.status, 200);
  EXPECT_EQ(at_limit.body, "postgres|db|-|-|single");

  // A client object keeps its connection, which is needed to see the server close it after the
  // refusal.
  testing::HttpClient client(port());
  const auto over =
      client.request("POST", "/api/connect", testing::signed_in_headers(kJson), connect_body_of_size(2'097'153));
  EXPECT_EQ(over.status, 413);
  // The unread body is never taken for the next request.
  EXPECT_EQ(over.header("connection"), "close");
  EXPECT_TRUE(client.closed_by_server());
}

TEST_F(RouteInputsTest, DownloadTakesThirtyTwoMebibytesThenMarksOverLimit) {
  // 32 * 1024 * 1024 = 33,554,432, and the echo gives back that exact size. One byte more turns
  // the answer into "over".
  EXPECT_EQ(fetch(port(), "POST", "/api/download", testing::signed_in_headers(), std::string(33'554'432, 'a')).body,
            "33554432");
  EXPECT_EQ(fetch(port(), "POST", "/api/download", testing::signed_in_headers(), std::string(33'554'433, 'a')).body,
            "over");
}

struct QueryCase {
  std::string target;
  unsigned status;
  std::string text;
};

// A 400 means the query reader refused the input. The two 500 rows show the opposite: the query
// was read and the handler failed afterwards.
TEST_F(RouteInputsTest, QueryStringTable) {
  const std::string k400 = "Failed to deserialize query string: ";
  // The value %2B5 decodes to "+5" and is accepted as a number, while an empty limit is refused
  // and not treated as absent. 4294967296 is 2^32, one more than 32 bits hold. A record refuses a
  // repeated field, but the plain map of top-queries keeps the last value, so a=1 and a=2 give
  // "a=2;". An escape that is not hexadecimal and a byte that is not UTF-8 are both refused.
  const std::vector<QueryCase> cases = {
      {"/api/data/s/t?page=2&page_size=10&skip_count=true&other=1", 500, R"({"error":{"code":"INTERNAL_ERROR")"},
      {"/api/data/s/t?sort=name", 400, k400 + "sort: "},
      {"/api/data/s/t?page=abc", 400, k400 + "page: "},
      {"/api/data/s/t?page=-1", 400, k400 + "page: "},
      {"/api/data/s/t?page=1&page=2", 400, k400},
      {"/api/data/s/t?filters=%5B%7B%22column%22%3A%22a%22%7D%5D", 400, k400 + "filters"},
      {"/api/audit", 200, R"({"data":{"entries":[)"},
      {"/api/audit?limit=%2B5", 200, R"({"data":{"entries":[)"},
      {"/api/audit?limit=5&limit=6", 400, k400 + "duplicate field `limit`"},
      {"/api/audit?limit=-1", 400, k400 + "limit: expected an unsigned integer"},
      {"/api/audit?limit=99999999999999999999", 400, k400 + "limit: number too large"},
      {"/api/mcp/graph?limit=3", 400, k400 + "missing field `schema`"},
      {"/api/mcp/graph?schema=public+x&limit=", 400, k400 + "limit: "},
      {"/api/mcp/table?schema=s&table=t", 500, R"({"error":{"code":"INTERNAL_ERROR")"},
      {"/api/export/download?schema=s&table=t&format=csv&max_rows=4294967296", 400,
       k400 + "max_rows: number too large"},
      {"/api/storage/vault/folders?vault_id=%ZZ", 400, k400},
      {"/api/storage/vault/folders?vault_id=%FF", 400, k400},
      {"/api/perf/top-queries?a=1&b=x+y&a=2", 200, "a=2;b=x y;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto response = fetch(port(), "GET", c.target, testing::signed_in_headers());
    EXPECT_EQ(response.status, c.status);
    EXPECT_TRUE(response.body.starts_with(c.text)) << response.body;
  }
}

TEST_F(RouteInputsTest, UnreadBodiesNeverBecomeTheNextRequest) {
  // A route that reads its own body answers before reading it (this state
  // has no engine); the body looks like a request of its own.
  const std::string smuggled = "GET /api/nope HTTP/1.1\r\nhost: 127.0.0.1\r\n\r\n";
  // The requests must share this one connection, since leftover body bytes could only be mistaken
  // for a request on the connection they arrived on.
  testing::HttpClient client(port());
  const auto first = client.request("POST", "/api/broadcast-query", testing::signed_in_headers(), smuggled);
  EXPECT_EQ(first.status, 500);
  // The smuggled request would have been answered as a 404 for /api/nope.
  const auto second = client.request("GET", "/api/health");
  // The health answer itself is not pinned down; what matters is that it does not belong to the
  // path named in the earlier body.
  EXPECT_NE(second.status, 404);
  EXPECT_EQ(second.body.find("/api/nope"), std::string::npos);

  // Refused by the host guard before anything reads the body.
  const auto refused = client.request("POST", "/api/broadcast-query", {{"host", "evil.example"}}, smuggled);
  EXPECT_EQ(refused.status, 403);
  EXPECT_NE(client.request("GET", "/api/health").status, 404);

  // A body too large to drop in passing closes the connection instead.
  testing::HttpClient large(port());
  const auto big = large.request("POST", "/api/broadcast-query", {{"host", "evil.example"}}, std::string(200'000, 'x'));
  EXPECT_EQ(big.status, 403);
  EXPECT_EQ(big.header("connection"), "close");
  EXPECT_TRUE(large.closed_by_server());
}

TEST_F(RouteInputsTest, ExpectContinueIsAnsweredBeforeTheBodyIsRead) {
  testing::HttpClient client(port());
  const std::string body = R"({"type":"postgres","host":"db"})";
  // The head announces the body's length but the body is held back, so the 100 has to come from
  // the head alone.
  client.write_raw("POST /api/connect HTTP/1.1\r\nhost: 127.0.0.1\r\ncontent-type: application/json\r\n" +
                   testing::signed_in_header_lines() +
                   "expect: 100-continue\r\ncontent-length: " + std::to_string(body.size()) + "\r\n\r\n");
  const auto go_on = client.read_response();
  EXPECT_EQ(go_on.status, 100);
  // Sent only after the interim answer has been read. The next response on the same connection is
  // then the final one.
  client.write_raw(body);
  EXPECT_EQ(client.read_response().body, "postgres|db|-|-|single");
}

}  // namespace
}  // namespace zevrindb::server

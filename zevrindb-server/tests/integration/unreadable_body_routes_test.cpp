// Bodies that cannot be read, or are too large, answer 4xx with the reader's
// own description on every route that reads JSON, never 5xx.
#include <string>
#include <vector>

#include "integration/route_test_base.hpp"
#include "support/http_client.hpp"

namespace zevrindb::server::testing {
namespace {

// Crosses a table of unreadable bodies with a table of routes and expects 400 with the reader's
// description, then sends each route one oversized body and expects 413 with the exact byte count.
// The second test writes a chunked request by hand, so that the size can only be known by counting
// what arrives. Both act as the fixture's session and check against the same limit of 1,048,576
// bytes.
class MalformedBodyRoutesTest : public RouteTest {};

// A depth of 2 gives [[]]. The depth of 100,000 used below makes a body of 200,006 bytes, well
// under the size limit, so it is the nesting that gets refused.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_P(MalformedBodyRoutesTest, EveryMalformedBodyIsTheClientsFault) {
  struct Body {
    std::string name;
    std::string text;
    std::string described;  // a part of the reader's description
  };
  const std::vector<Body> bodies = {
      {"deep nesting", R"({"a":)" + nested(100'000) + "}", "recursion limit exceeded"},
      {"invalid UTF-8", "{\"a\":\"\xff\"}", "invalid unicode code point"},
      {"overlong UTF-8", "{\"a\":\"\xc0\xaf\"}", "invalid unicode code point"},
      {"lone surrogate", R"({"a":"\ud800"})", "lone leading surrogate"},
      {"byte order mark", "\xef\xbb\xbf{}", "expected value at line 1 column 1"},
      {"cut short", R"({"a":)", "EOF while parsing"},
  };
  // The query routes' body is the statement: its 413 names the query; every
  // other route's names the request body.
  struct Route {
    std::string method;
    std::string path;
    std::string too_large_code;
    std::string too_large_text;
  };
  const std::string query = "QUERY_TOO_LONG", request = "REQUEST_TOO_LARGE";
  const std::string query_text = "Query too long: ", request_text = "Request body too large: ";
  const std::vector<Route> routes = {
      {"POST", "/api/settings", request, request_text},
      {"POST", "/api/export", request, request_text},
      {"POST", "/api/query", query, query_text},
      {"POST", "/api/query/confirm", query, query_text},
      {"POST", "/api/data/main/customers", request, request_text},
      {"PUT", "/api/data/main/customers/update", request, request_text},
      {"POST", "/api/state/ui", request, request_text},
      {"POST", "/api/connections/saved", request, request_text},
      {"POST", "/api/switch-database", request, request_text},
  };
  const std::vector<Header> json = {{"content-type", "application/json"}};
  // The names bind by position, so they must follow the order of Route's fields.
  for (const auto& [method, path, too_large_code, too_large_text] : routes) {
    for (const auto& body : bodies) {
      SCOPED_TRACE(method + " " + path + ": " + body.name);
      const ClientResponse answer = send(method, path, body.text, json);
      EXPECT_EQ(answer.status, 400u) << answer.body;
      // A row with an empty description would be checked by its status alone.
      if (!body.described.empty()) {
        EXPECT_NE(answer.body.find(body.described), std::string::npos) << answer.body;
      }
    }
    SCOPED_TRACE(method + " " + path + ": over 1 MiB");
    // Well-formed JSON, so only the size is at fault. The wrapping adds 8 bytes, and the message
    // must report 1048584, the whole body rather than the string inside it.
    std::string large = R"({"a":")" + std::string(1'048'576, 'x') + R"("})";
    const Json error = api_error(send(method, path, large, json), 413);
    EXPECT_EQ(error.value("code", ""), too_large_code);
    EXPECT_EQ(error.value("message", ""), too_large_text + std::to_string(large.size()) + " bytes, max 1048576 bytes");
  }
}

// A chunked body announces no length: it is counted to its end, not held,
// and refused with the size it turned out to have.
TEST_P(MalformedBodyRoutesTest, ChunkedBodyOverTheLimitIsRefusedWithItsSize) {
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"/api/query", "Query too long: "},
      {"/api/settings", "Request body too large: "},
  };
  for (const auto& [path, text] : routes) {
    SCOPED_TRACE(path);
    HttpClient client(env.port());
    // Sends transfer-encoding and no content-length. The session cookie is written out because
    // this client does not go through the fixture's send().
    client.write_raw("POST " + path + " HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(env.port()) +
                     "\r\ncookie: zevrindb_session=" + token +
                     "\r\ncontent-type: application/json\r\ntransfer-encoding: chunked\r\n\r\n");
    // Chunk sizes are written in hexadecimal: 100000 is 1,048,576 bytes, so the first chunk just
    // reaches the limit and the second passes it.
    const std::string chunk = "100000\r\n" + std::string(0x100000, ' ') + "\r\n";
    constexpr int kChunks = 200;
    for (int i = 0; i < kChunks; ++i) client.write_raw(chunk);
    // The zero-length chunk ends the body. The response is read only after it, so the server has
    // to keep taking chunks long after the limit is passed.
    client.write_raw("0\r\n\r\n");
    const Json error = api_error(client.read_response(), 413);
    // 200 chunks make 209715200 bytes; the chunk headers and line breaks are not counted.
    EXPECT_EQ(error.value("message", ""), text + std::to_string(kChunks * 0x100000) + " bytes, max 1048576 bytes");
  }
}

// The data paths above name the schema main, which is SQLite's name for its primary database.
INSTANTIATE_TEST_SUITE_P(Sqlite, MalformedBodyRoutesTest, ::testing::Values(Kind::Sqlite), test_name);

}  // namespace
}  // namespace zevrindb::server::testing

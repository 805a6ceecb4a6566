/*
 * Drives the routes that keep a user's workspace (interface state, query tabs, editor text, graph
 * layouts and scratchpads) through real requests to a test server. The fixture opens one session,
 * and its helpers send a request under that session and unwrap the JSON answer. Most tests write
 * through one request and judge the result by a later read, so what counts is what was stored and
 * not merely what the write answered. Others cover size limits, separation between sessions,
 * parallel writes and a restart.
 */
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/settings_world.hpp"

namespace zevrindb::server::testing {
namespace {

using nlohmann::json;

class WorkspaceRoutes : public ::testing::Test {
 protected:
  SettingsWorld world;
  // Needs the world above it to exist already. The two arguments select the workspace: the same
  // pair leads back to the same stored values, while a different second one leads elsewhere.
  std::string token = world.open_session("u1", "0123456789ab");

  ClientResponse call(std::string_view method, std::string_view path, std::string_view body = {}) {
    return world.send(method, path, world.as(token), body);
  }
  // For requests expected to succeed. A wrong status is reported together with the body, and an
  // answer without "data" then throws, which also fails the test.
  json data(std::string_view method, std::string_view path, std::string_view body = {}) {
    const auto answer = call(method, path, body);
    EXPECT_EQ(answer.status, 200u) << method << " " << path << ": " << answer.body;
    return json::parse(answer.body).at("data");
  }
  std::string error_code(const ClientResponse& answer) { return json::parse(answer.body).at("error").at("code"); }
};

const char* pad_body(std::string_view title, std::string_view cell_content = "select 1") {
  // The returned pointer refers to this buffer and is valid until the next call on the same
  // thread, so a caller has to send or copy the body before making another one.
  static thread_local std::string body;
  body = json{{"title", title},
              {"cells", json::array({json{{"id", "c1"}, {"cell_type", "sql"}, {"content", cell_content}}})}}
             .dump();
  return body.c_str();
}

TEST_F(WorkspaceRoutes, NothingStoredAnswersTheDefaults) {
  EXPECT_EQ(data("GET", "/api/state/ui"),
            json::parse(R"({"current_schema":null,"selected_table":null,"sidebar_open":true,"active_tab":"data"})"));
  EXPECT_EQ(data("GET", "/api/state/query-tabs"), json::parse(R"({"tabs":null})"));
  EXPECT_EQ(data("GET", "/api/state/query-editor"), json::parse(R"({"content":null})"));
  // A graph without an entry reads as an empty object, unlike the tabs and the editor, which read
  // as null fields.
  EXPECT_EQ(data("GET", "/api/state/graph/public"), json::object());
  EXPECT_EQ(data("GET", "/api/scratchpads"), json::parse(R"({"scratchpads":[]})"));
  const auto missing = call("GET", "/api/scratchpads/default");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(json::parse(missing.body).at("error").at("message"), "Not found: Scratchpad default not found");
}

// Each write, then what the matching read answers.
TEST_F(WorkspaceRoutes, WritesAndTheReadsThatFollow) {
  struct Case {
    const char* path;
    const char* body;
    json read;
  };
  // The cases run in order on one workspace, so later ones also show that a write replaces what
  // came before: after "public" was stored, an empty object brings back the defaults. Empty tabs
  // and empty text read as null, while two blanks are kept as content.
  const Case cases[] = {
      {"/api/state/ui", R"({"current_schema":"public","selected_table":{"schema":"public","table":"t"}})",
       json::parse(R"({"current_schema":"public","selected_table":{"schema":"public","table":"t"},
                       "sidebar_open":true,"active_tab":"data"})")},
      {"/api/state/ui", "{}",
       json::parse(R"({"current_schema":null,"selected_table":null,"sidebar_open":true,"active_tab":"data"})")},
      {"/api/state/query-tabs", R"({"tabs":[{"id":"1","title":"A","content":"x","filePath":"/q.sql"}],"extra":1})",
       json::parse(R"({"tabs":[{"id":"1","title":"A","content":"x","filePath":"/q.sql"}]})")},
      // The positional form of the one-field body.
      {"/api/state/query-tabs", R"([[{"id":"2","title":"B","content":"y"}]])",
       json::parse(R"({"tabs":[{"id":"2","title":"B","content":"y"}]})")},
      {"/api/state/query-tabs", R"({"tabs":[]})", json::parse(R"({"tabs":null})")},
      {"/api/state/query-editor", R"({"content":"  "})", json::parse(R"({"content":"  "})")},
      {"/api/state/query-editor", R"({"content":""})", json::parse(R"({"content":null})")},
      {"/api/state/graph/Sales", R"({"node_positions":{"a":{"x":1,"y":2}},"viewport":{"x":0,"y":0,"zoom":2}})",
       json::parse(R"({"node_positions":{"a":{"x":1.0,"y":2.0}},"viewport":{"x":0.0,"y":0.0,"zoom":2.0}})")},
      // The whole entry is replaced: the earlier viewport goes.
      {"/api/state/graph/Sales", R"({"node_positions":{}})", json::parse(R"({"node_positions":{},"viewport":null})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.body);
    EXPECT_EQ(data("POST", c.path, c.body), json::parse(R"({"saved":true})"));
    // Read back at once, before the next case overwrites the same path.
    EXPECT_EQ(data("GET", c.path), c.read);
  }
  // Names are exact: another letter case is another schema.
  EXPECT_EQ(data("GET", "/api/state/graph/sales"), json::object());
}

TEST_F(WorkspaceRoutes, BadBodiesAreRefusedAndChangeNothing) {
  // A stored tab that the refused bodies below could damage.
  ASSERT_EQ(call("POST", "/api/state/query-tabs", R"({"tabs":[{"id":"1","title":"A","content":"x"}]})").status, 200u);
  // In turn: a duplicate key, a missing field, text after the object, no body, two wrong types,
  // and a position without its y.
  const std::pair<const char*, const char*> cases[] = {
      {"/api/state/query-tabs", R"({"tabs":[],"tabs":[]})"},
      {"/api/state/query-tabs", R"({"other":1})"},
      {"/api/state/query-tabs", R"({"tabs":[]} x)"},
      {"/api/state/query-tabs", ""},
      {"/api/state/query-editor", R"({"content":5})"},
      {"/api/state/ui", R"({"sidebar_open":"yes"})"},
      {"/api/state/graph/s", R"({"node_positions":{"a":{"x":1}}})"},
  };
  for (const auto& [path, body] : cases) {
    const auto answer = call("POST", path, body);
    EXPECT_EQ(answer.status, 400u) << path << " " << body;
    EXPECT_EQ(json::parse(answer.body).at("error").at("code"), "BAD_REQUEST");
  }
  // The first refused body had an empty tab list, so accepting it would have left null here in
  // place of one tab.
  EXPECT_EQ(data("GET", "/api/state/query-tabs").at("tabs").size(), 1u);
}

TEST_F(WorkspaceRoutes, BodySizeLimits) {
  // 1 MiB exactly is read; one byte more is refused.
  const std::string prefix = R"({"content":")";
  // The prefix takes 12 bytes and the closing quote and brace take 2, so 1,048,562 letters bring
  // the total to 1,048,576.
  const std::string fits = prefix + std::string(1'048'576 - prefix.size() - 2, 'a') + "\"}";
  ASSERT_EQ(fits.size(), 1'048'576u);
  EXPECT_EQ(call("POST", "/api/state/query-editor", fits).status, 200u);
  // One letter more than above, for 1,048,577 bytes in all.
  const std::string over = prefix + std::string(1'048'576 - prefix.size() - 1, 'b') + "\"}";
  EXPECT_EQ(call("POST", "/api/state/query-editor", over).status, 413u);
  // The two bodies use different letters, so the first character tells which write was stored.
  EXPECT_EQ(data("GET", "/api/state/query-editor").at("content").get<std::string>().front(), 'a');

  // A change that would take the workspace past 10 MiB is refused whole.
  const std::string big_cell(4'000'000, 'z');
  EXPECT_EQ(call("PUT", "/api/scratchpads/a", pad_body("A", big_cell)).status, 200u);
  EXPECT_EQ(call("PUT", "/api/scratchpads/b", pad_body("B", big_cell)).status, 200u);
  const auto refused = call("PUT", "/api/scratchpads/c", pad_body("C", big_cell));
  EXPECT_EQ(refused.status, 500u);
  const auto list = data("GET", "/api/scratchpads").at("scratchpads");
  ASSERT_EQ(list.size(), 2u);
  // The pads saved before the refusal are still listed, and the third has left no entry.
  EXPECT_EQ(list[1].at("id"), "b");
}

TEST_F(WorkspaceRoutes, ScratchpadsKeepTheirOrderAndAreReplacedWhole) {
  // Saved before "first", so that an order by id would differ from the order of saving.
  ASSERT_EQ(data("PUT", "/api/scratchpads/second", pad_body("Two")), json::parse(R"({"saved":true,"id":"second"})"));
  ASSERT_EQ(call("PUT", "/api/scratchpads/first", pad_body("One")).status, 200u);
  const auto first_save = data("GET", "/api/scratchpads/second");
  // A cell stored without a result comes back without one.
  EXPECT_EQ(first_save.at("cells"), json::parse(R"([{"id":"c1","cell_type":"sql","content":"select 1"}])"));

  // The unknown field "ignored" is accepted, and the cell now has a result, which has to come back
  // unchanged.
  const std::string replacement =
      R"({"title":"Two again","cells":[{"id":"m","cell_type":"markdown","content":"# hi","result":{"rows":[1]},
         "execution_time_ms":12}],"ignored":true})";
  ASSERT_EQ(call("PUT", "/api/scratchpads/second", replacement).status, 200u);
  const auto replaced = data("GET", "/api/scratchpads/second");
  EXPECT_EQ(replaced.at("title"), "Two again");
  EXPECT_EQ(replaced.at("cells").at(0).at("result"), json::parse(R"({"rows":[1]})"));
  // The replaced pad does not keep the creation time of the one it replaces.
  EXPECT_EQ(replaced.at("created_at"), replaced.at("updated_at"));

  const auto list = data("GET", "/api/scratchpads").at("scratchpads");
  ASSERT_EQ(list.size(), 2u);
  // List entries give a count of the cells and not the cells themselves. The pad also keeps its
  // first place although it was written last.
  EXPECT_EQ(
      list[0],
      (json{{"id", "second"}, {"title", "Two again"}, {"cell_count", 1}, {"updated_at", replaced.at("updated_at")}}));
  EXPECT_EQ(list[1].at("id"), "first");

  // Neither a missing cell list nor an unknown cell type is accepted.
  EXPECT_EQ(call("PUT", "/api/scratchpads/x", R"({"title":"no cells"})").status, 400u);
  EXPECT_EQ(call("PUT", "/api/scratchpads/x", R"({"title":"t","cells":[{"id":"1","cell_type":"python","content":""}]})")
                .status,
            400u);
  // Deleting an id that was never stored gives the same answer as deleting a real one, so a
  // repeated delete does no harm.
  EXPECT_EQ(data("DELETE", "/api/scratchpads/unknown"), json::parse(R"({"deleted":true})"));
  EXPECT_EQ(data("DELETE", "/api/scratchpads/second"), json::parse(R"({"deleted":true})"));
  // Only "first" remains, which also shows that the refused writes to x stored nothing.
  EXPECT_EQ(data("GET", "/api/scratchpads").at("scratchpads").size(), 1u);
}

TEST_F(WorkspaceRoutes, EachSessionWorksInItsOwnWorkspace) {
  // Same first argument as the fixture's session but a different second one, which is enough for a
  // separate workspace.
  const std::string other_connection = world.open_session("u1", "ffffffffffff");
  const std::string plain_a = world.open_session();
  const std::string plain_b = world.open_session();
  ASSERT_EQ(call("POST", "/api/state/query-editor", R"({"content":"mine"})").status, 200u);
  ASSERT_EQ(world.send("POST", "/api/state/query-editor", world.as(plain_a), R"({"content":"shared"})").status, 200u);

  const auto editor_of = [&](const std::string& session) {
    const auto answer = world.send("GET", "/api/state/query-editor", world.as(session));
    return json::parse(answer.body).at("data").at("content");
  };
  EXPECT_EQ(editor_of(token), "mine");
  // The request succeeds but finds no text, so the write under the first session did not reach
  // this one.
  EXPECT_TRUE(editor_of(other_connection).is_null());
  // Sessions naming no workspace share "default" of "shared".
  EXPECT_EQ(editor_of(plain_b), "shared");
}

TEST_F(WorkspaceRoutes, ConcurrentWritesToOneWorkspaceAllSurvive) {
  std::vector<std::future<unsigned>> answers;
  const auto send_async = [&](std::string method, std::string path, std::string body) {
    // Captured by value, because the parameters are gone once this lambda returns while the
    // request may still be running. The string parameter also copies the shared buffer of pad_body
    // before the next call refills it.
    answers.push_back(std::async(std::launch::async, [=, this] { return call(method, path, body).status; }));
  };
  // Forty pads go out with three other writes mixed in, so 43 requests compete for one workspace,
  // each on a thread of its own.
  for (int i = 0; i < 40; ++i) {
    send_async("PUT", "/api/scratchpads/pad" + std::to_string(i), pad_body("P"));
    if (i == 10) send_async("POST", "/api/state/query-editor", R"({"content":"select 42"})");
    if (i == 20) send_async("POST", "/api/state/query-tabs", R"({"tabs":[{"id":"t","title":"T","content":"c"}]})");
    if (i == 30) send_async("POST", "/api/state/ui", R"({"active_tab":"graph"})");
  }
  // Waits for each request to finish, so the reads below see the final state.
  for (auto& answer : answers) EXPECT_EQ(answer.get(), 200u);
  // If two writers started from the same old state and one overwrote the other, pads would be
  // missing from this count.
  EXPECT_EQ(data("GET", "/api/scratchpads").at("scratchpads").size(), 40u);
  EXPECT_EQ(data("GET", "/api/state/query-editor").at("content"), "select 42");
  EXPECT_EQ(data("GET", "/api/state/query-tabs").at("tabs").size(), 1u);
  EXPECT_EQ(data("GET", "/api/state/ui").at("active_tab"), "graph");
}

TEST_F(WorkspaceRoutes, ValuesSurviveAFlushAndARestart) {
  ASSERT_EQ(call("PUT", "/api/scratchpads/default", pad_body("Kept")).status, 200u);
  ASSERT_EQ(call("POST", "/api/state/query-editor", R"({"content":"select 7"})").status, 200u);
  ASSERT_EQ(call("POST", "/api/state/graph/public", R"({"node_positions":{"t":{"x":3,"y":4}}})").status, 200u);
  // Flushed first, so that the values are written out before the server goes away.
  world.flush();
  world.restart();
  // A new session with the same pair of arguments, which has to lead back to the earlier
  // workspace.
  token = world.open_session("u1", "0123456789ab");
  EXPECT_EQ(data("GET", "/api/scratchpads/default").at("title"), "Kept");
  EXPECT_EQ(data("GET", "/api/state/query-editor").at("content"), "select 7");
  EXPECT_EQ(data("GET", "/api/state/graph/public").at("node_positions").at("t").at("x"), 3.0);
}

TEST_F(WorkspaceRoutes, TheSessionIsCheckedBeforeTheBody) {
  for (const char* path : {"/api/state/ui", "/api/state/query-tabs", "/api/state/query-editor", "/api/state/graph/s"}) {
    // The body is no JSON and would earn a 400 if it were looked at first. The 401 shows that the
    // unknown session is refused before that.
    const auto answer = world.send("POST", path, world.as("ended-session"), "not json at all");
    EXPECT_EQ(answer.status, 401u) << path;
    EXPECT_EQ(error_code(answer), "SESSION_NOT_FOUND") << path;
  }
  // The same order holds for scratchpad writes, here with a truncated object.
  const auto put = world.send("PUT", "/api/scratchpads/x", world.as("ended-session"), "{");
  EXPECT_EQ(put.status, 401u);
}

}  // namespace
}  // namespace zevrindb::server::testing

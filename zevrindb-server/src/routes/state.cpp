/*
 * Serves the screen state that is kept in a caller's workspace. Reads all go through
 * caller_document, which resolves the caller and loads the whole workspace, and each handler then
 * picks its one part. Writes all go through write_route, which resolves the caller, reads and
 * parses the body, and runs a small function that calls the matching repository method. Without a
 * repository, reads see a default workspace and writes store nothing.
 */
#include "routes/state.hpp"

#include <functional>

#include "routes/answers.hpp"
#include "zevrindb/core/entities/storage_models/graph_state.hpp"
#include "zevrindb/core/entities/storage_models/workspace.hpp"
#include "zevrindb/core/json/record.hpp"
#include "zevrindb/sdk/engine_stores.hpp"
#include "zevrindb/sdk/storage_repo.hpp"

namespace zevrindb::server::routes::state {

namespace asio = boost::asio;
namespace json = core::json;
using core::Workspace;
using core::ZevrinDbError;

namespace {

// The one-field bodies of the tab and editor writes.
struct TabsReq {
  std::vector<core::QueryTab> tabs;
};
struct ContentReq {
  std::string content;
};

// tabs is required, so a body without it is refused and the stored tabs stay as they are;
// {"tabs":[]} parses and replaces them with an empty list. The same holds for content below.
constexpr auto kTabsShape = json::record("Req", json::required("tabs", &TabsReq::tabs));
constexpr auto kContentShape = json::record("Req", json::required("content", &ContentReq::content));

void read_json(json::Reader& r, TabsReq& request) { json::read_record(r, request, kTabsShape); }
void read_json(json::Reader& r, ContentReq& request) { json::read_record(r, request, kContentShape); }

// {"<key>": <value or null>}
template <typename T>
std::string one_member(std::string_view key, const T& value) {
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  w.key(key);
  json::write_json(w, value);
  w.end_object();
  return out;
}

// The caller's workspace as stored, or the default one without a repository.
asio::awaitable<Expected<Workspace>> caller_document(const AppState& state, Request& request) {
  auto caller = co_await caller_workspace(state, request);
  if (!caller) co_return std::unexpected(std::move(caller.error()));
  const auto repository = sdk::storage_repo_of(*state.engine);
  // A fresh workspace lets the read handlers work unchanged: they find no UI state, no graph entry
  // and whatever the type starts with for the rest.
  if (!repository) co_return Workspace{};
  auto workspace =
      co_await repository->load_workspace(std::move(caller->storage_namespace), std::move(caller->workspace_id));
  co_return workspace;
}

// The one step in which the writes differ. It gets the repository by reference and owns the caller
// and the body, so it can move their parts into the repository call whose result write_route
// awaits.
template <typename Body>
using Write = std::function<sdk::StorageRepository::Result<void>(sdk::StorageRepository&, CallerWorkspace, Body)>;

// The road of every write: session, body, then the repository's write.
template <typename Body>
asio::awaitable<Response> write_route(const AppState& state, Request& request, std::string_view invalid,
                                      Write<Body> write) {
  auto caller = co_await caller_workspace(state, request);
  if (!caller) co_return error_answer(std::move(caller.error()));
  auto text = co_await read_whole_body(request, kOneMebibyte);
  if (!text) co_return error_answer(std::move(text.error()));
  auto body = json::from_text<Body>(*text);
  if (!body) co_return error_answer(ZevrinDbError::bad_request(std::string(invalid) + body.error().with_path()));
  // The body has been parsed by now, so a malformed one is refused even when there is no
  // repository.
  if (const auto repository = sdk::storage_repo_of(*state.engine)) {
    auto written = co_await write(*repository, std::move(*caller), std::move(*body));
    if (!written) co_return error_answer(std::move(written.error()));
  }
  co_return data_answer(R"({"saved":true})");
}

}  // namespace

asio::awaitable<Response> get_ui_state(const AppState& state, Request& request, RouteInput&) {
  auto workspace = co_await caller_document(state, request);
  if (!workspace) co_return error_answer(std::move(workspace.error()));
  // A workspace that has no UI state yet answers with the default one and not with null.
  co_return data_answer_of(workspace->ui_state.value_or(core::UiState{}));
}

asio::awaitable<Response> get_query_tabs(const AppState& state, Request& request, RouteInput&) {
  auto workspace = co_await caller_document(state, request);
  if (!workspace) co_return error_answer(std::move(workspace.error()));
  co_return data_answer(one_member("tabs", workspace->query_tabs));
}

asio::awaitable<Response> get_query_editor(const AppState& state, Request& request, RouteInput&) {
  auto workspace = co_await caller_document(state, request);
  if (!workspace) co_return error_answer(std::move(workspace.error()));
  co_return data_answer(one_member("content", workspace->query_editor));
}

asio::awaitable<Response> get_graph_state(const AppState& state, Request& request, RouteInput& input) {
  // A reference into the route input, used again after the await, so the input has to outlive this
  // coroutine. The route must have one capture, the schema.
  const std::string& schema = input.captures.at(0);
  auto workspace = co_await caller_document(state, request);
  if (!workspace) co_return error_answer(std::move(workspace.error()));
  const auto found = workspace->graph.find(schema);
  // A schema without a saved layout is a normal case, answered with an empty object and not an
  // error.
  if (found == workspace->graph.end()) co_return data_answer("{}");
  co_return data_answer_of(found->second);
}

asio::awaitable<Response> save_ui_state(const AppState& state, Request& request, RouteInput&) {
  // Not a coroutine itself: it starts the repository call and returns what write_route then
  // awaits.
  Write<core::UiState> write = [](sdk::StorageRepository& repository, CallerWorkspace caller, core::UiState body) {
    return repository.update_ui_state(std::move(caller.storage_namespace), std::move(caller.workspace_id),
                                      std::move(body));
  };
  co_return co_await write_route(state, request, "Invalid UI state: ", std::move(write));
}

asio::awaitable<Response> save_query_tabs(const AppState& state, Request& request, RouteInput&) {
  Write<TabsReq> write = [](sdk::StorageRepository& repository, CallerWorkspace caller, TabsReq body) {
    return repository.save_query_tabs(std::move(caller.storage_namespace), std::move(caller.workspace_id),
                                      std::move(body.tabs));
  };
  co_return co_await write_route(state, request, "Invalid request: ", std::move(write));
}

asio::awaitable<Response> save_query_editor(const AppState& state, Request& request, RouteInput&) {
  Write<ContentReq> write = [](sdk::StorageRepository& repository, CallerWorkspace caller, ContentReq body) {
    return repository.save_query_editor(std::move(caller.storage_namespace), std::move(caller.workspace_id),
                                        std::move(body.content));
  };
  co_return co_await write_route(state, request, "Invalid request: ", std::move(write));
}

asio::awaitable<Response> save_graph_state(const AppState& state, Request& request, RouteInput& input) {
  // The schema is copied into the function, because write_route passes on only the caller and the
  // body. A reference to a local here could dangle; the copy lives as long as the function does.
  Write<core::GraphState> write = [schema = input.captures.at(0)](sdk::StorageRepository& repository,
                                                                  CallerWorkspace caller, core::GraphState body) {
    return repository.save_graph_state(std::move(caller.storage_namespace), std::move(caller.workspace_id), schema,
                                       std::move(body));
  };
  co_return co_await write_route(state, request, "Invalid graph state: ", std::move(write));
}

}  // namespace zevrindb::server::routes::state

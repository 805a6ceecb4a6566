/*
 * Lists, reads, saves and deletes the notebook pages stored inside a workspace record. Each
 * handler first has caller_workspace settle the storage namespace and workspace id, then turns to
 * the engine's storage repository, which may be absent. Listing and reading load the whole
 * workspace and pick from it, while saving hands update_workspace a closure that edits the
 * workspace in place. Without a repository the list is empty and reading a single page is an
 * internal error.
 */
#include "routes/scratchpad.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "routes/answers.hpp"
#include "zevrindb/core/entities/storage_models/workspace.hpp"
#include "zevrindb/core/json/record.hpp"
#include "zevrindb/sdk/engine_stores.hpp"
#include "zevrindb/sdk/storage_repo.hpp"

namespace zevrindb::server::routes::scratchpad {

namespace asio = boost::asio;
namespace json = core::json;
using core::Scratchpad;
using core::ZevrinDbError;

namespace {

// 10 MiB (10 × 1,048,576 bytes), applied to the body of a save.
constexpr std::size_t kBodyLimit = 10'485'760;

// What the client may set. The id comes from the path and the timestamps from the server's clock.
// Both members are required, so a body without cells is refused rather than stored as an empty
// page.
struct SaveScratchpadRequest {
  std::string title;
  std::vector<core::ScratchpadCell> cells;
};

constexpr auto kSaveScratchpadShape =
    json::record("SaveScratchpadRequest", json::required("title", &SaveScratchpadRequest::title),
                 json::required("cells", &SaveScratchpadRequest::cells));

void read_json(json::Reader& r, SaveScratchpadRequest& request) { json::read_record(r, request, kSaveScratchpadShape); }

// One row of the list.
void write_row(json::Writer& w, const Scratchpad& pad) {
  w.begin_object();
  w.key("id");
  w.string(pad.id);
  w.key("title");
  w.string(pad.title);
  w.key("cell_count");
  // The list carries the number of cells in place of their content; a page with three cells shows
  // "cell_count":3, and its cells come from get_scratchpad.
  w.unsigned_integer(pad.cells.size());
  w.key("updated_at");
  w.string(pad.updated_at);
  w.end_object();
}

std::string list_json(const std::vector<Scratchpad>& pads) {
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  w.key("scratchpads");
  w.begin_array();
  for (const Scratchpad& pad : pads) write_row(w, pad);
  w.end_array();
  w.end_object();
  return out;
}

}  // namespace

asio::awaitable<Response> list_scratchpads(const AppState& state, Request& request, RouteInput&) {
  auto caller = co_await caller_workspace(state, request);
  if (!caller) co_return error_answer(std::move(caller.error()));
  const auto repository = sdk::storage_repo_of(*state.engine);
  // Gives {"scratchpads":[]}, so the page finds an empty array instead of a missing member or an
  // error.
  if (!repository) co_return data_answer(list_json({}));
  auto workspace = co_await repository->load_workspace(caller->storage_namespace, caller->workspace_id);
  if (!workspace) co_return error_answer(std::move(workspace.error()));
  co_return data_answer(list_json(workspace->scratchpads));
}

asio::awaitable<Response> get_scratchpad(const AppState& state, Request& request, RouteInput& input) {
  // at() throws when the route has no capture. The reference points into the route input, which
  // must therefore outlive the awaits below.
  const std::string& id = input.captures.at(0);
  auto caller = co_await caller_workspace(state, request);
  if (!caller) co_return error_answer(std::move(caller.error()));
  const auto repository = sdk::storage_repo_of(*state.engine);
  if (!repository) co_return error_answer(ZevrinDbError::internal("No storage configured"));
  auto workspace = co_await repository->load_workspace(caller->storage_namespace, caller->workspace_id);
  if (!workspace) co_return error_answer(std::move(workspace.error()));
  const auto found = std::ranges::find(workspace->scratchpads, id, &Scratchpad::id);
  if (found == workspace->scratchpads.end()) {
    co_return error_answer(ZevrinDbError::not_found(fmt::format("Scratchpad {} not found", id)));
  }
  co_return data_answer_of(*found);
}

asio::awaitable<Response> save_scratchpad(const AppState& state, Request& request, RouteInput& input) {
  const std::string& id = input.captures.at(0);
  auto caller = co_await caller_workspace(state, request);
  if (!caller) co_return error_answer(std::move(caller.error()));
  auto body = co_await read_whole_body(request, kBodyLimit);
  if (!body) co_return error_answer(std::move(body.error()));
  auto sent = json::from_text<SaveScratchpadRequest>(*body);
  if (!sent) co_return error_answer(ZevrinDbError::bad_request("Invalid request: " + sent.error().with_path()));

  const std::string now = utc_now_rfc3339();
  Scratchpad pad{id, std::move(sent->title), std::move(sent->cells), now, now};
  const auto repository = sdk::storage_repo_of(*state.engine);
  if (repository) {
    // Replaces a page with the same id where it stands, so the order of the list is kept, and
    // appends an unknown id at the end; one route thus both creates and updates. The captures by
    // reference hold because this coroutine awaits the update and keeps its locals alive until it
    // is done.
    auto place = [&](core::Workspace& workspace) -> Expected<void> {
      auto& pads = workspace.scratchpads;
      if (const auto found = std::ranges::find(pads, id, &Scratchpad::id); found != pads.end()) {
        *found = std::move(pad);
      } else {
        pads.push_back(std::move(pad));
      }
      return {};
    };
    auto saved =
        co_await repository->update_workspace(caller->storage_namespace, caller->workspace_id, std::move(place));
    if (!saved) co_return error_answer(std::move(saved.error()));
  }
  // Built as a JSON value, not as fixed text like the delete answer, because the id comes from the
  // path and may need escaping.
  co_return data_answer_of(json::JsonValue(json::JsonObject{{"saved", true}, {"id", id}}));
}

asio::awaitable<Response> delete_scratchpad(const AppState& state, Request& request, RouteInput& input) {
  auto caller = co_await caller_workspace(state, request);
  if (!caller) co_return error_answer(std::move(caller.error()));
  if (const auto repository = sdk::storage_repo_of(*state.engine)) {
    auto deleted =
        co_await repository->delete_scratchpad(caller->storage_namespace, caller->workspace_id, input.captures.at(0));
    // Only an error from the repository changes the answer; its other results are not looked at.
    if (!deleted) co_return error_answer(std::move(deleted.error()));
  }
  co_return data_answer(R"({"deleted":true})");
}

}  // namespace zevrindb::server::routes::scratchpad

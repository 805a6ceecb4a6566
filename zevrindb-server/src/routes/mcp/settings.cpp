/*
 * Reads and changes the MCP policy through the engine's McpState. Each handler first obtains the
 * engine from the front-end gate, so a refused caller is answered before a body is decoded or a
 * setting is read. The two handlers that take a body decode it fully before they call the state,
 * which keeps a malformed request from changing anything. Engine failures are passed on as error
 * answers, and successes as JSON.
 */
#include "routes/mcp/settings.hpp"

#include <string>
#include <utility>

#include "routes/answers.hpp"
#include "routes/mcp/front_end.hpp"
#include "zevrindb/core/entities/mcp_settings.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/json/value.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/sdk/mcp_state.hpp"

namespace zevrindb::server::routes::mcp {

namespace asio = boost::asio;
namespace json = core::json;

namespace {

constexpr std::string_view kSettingsPath = "/api/mcp/settings";
// The gate is given the route pattern with its placeholder, not the client id from the request, so
// the text is the same for each client.
constexpr std::string_view kOverridePath = "/api/mcp/settings/overrides/{client_id}";

// The reader's own description: it never quotes a string value.
Response invalid_body(std::string_view code, std::string_view prefix, const json::JsonError& error) {
  // The prefix and the reader's message are joined as they are, so the prefix must bring its own
  // colon and space. A bad patch gives status 400, code INVALID_MCP_SETTINGS and a text that
  // starts with "Invalid MCP settings: ".
  return coded_error_answer(400, code, std::string(prefix) + error.message);
}

}  // namespace

asio::awaitable<Response> get_settings(const AppState& state, Request&, RouteInput&) {
  auto engine = front_end_engine(state, kSettingsPath);
  if (!engine) co_return error_answer(std::move(engine.error()));
  auto reading = sdk::service_of<sdk::McpState>(**engine).mcp_settings();
  auto settings = co_await std::move(reading);
  if (!settings) co_return error_answer(std::move(settings.error()));
  co_return data_answer_of(*settings);
}

asio::awaitable<Response> update_settings(const AppState& state, Request&, RouteInput&,
                                          const JsonBody<core::json::JsonValue>& json_body) {
  auto engine = front_end_engine(state, kSettingsPath);
  if (!engine) co_return error_answer(std::move(engine.error()));
  auto patch = json::from_value<core::McpSettingsPatch>(*json_body);
  if (!patch) co_return invalid_body("INVALID_MCP_SETTINGS", "Invalid MCP settings: ", patch.error());

  // Applied to the settings in force under the engine's edit lock, so two
  // overlapping patches of different members both persist.
  sdk::McpState::McpSettingsEdit edit =
      [patch = std::move(*patch)](core::McpSettings& settings) mutable -> std::expected<void, core::ZevrinDbError> {
    // The closure owns the patch and gives it up here, which is why it is mutable. One edit object
    // therefore carries one application of the patch.
    settings.apply_patch(std::move(patch));
    return {};
  };
  auto updating = sdk::service_of<sdk::McpState>(**engine).mcp_update_settings(std::move(edit));
  auto updated = co_await std::move(updating);
  if (!updated) co_return error_answer(std::move(updated.error()));
  // Answers with the settings the engine handed back from the edit, not with the patch as sent, so
  // members the patch left out are reported too.
  co_return data_answer_of(*updated);
}

asio::awaitable<Response> put_client_override(const AppState& state, Request&, RouteInput& input,
                                              const JsonBody<core::json::JsonValue>& json_body) {
  // Copied into the coroutine's own frame, because the id is needed again after several
  // suspensions. The route must have one capture; at() throws if there is none.
  const std::string client_id = input.captures.at(0);
  auto engine = front_end_engine(state, kOverridePath);
  if (!engine) co_return error_answer(std::move(engine.error()));
  auto override_ = json::from_value<core::McpClientOverride>(*json_body);
  if (!override_) {
    co_return invalid_body("INVALID_MCP_CLIENT_OVERRIDE", "Invalid MCP client override: ", override_.error());
  }
  // The client lookup below relies on this step having finished. If it fails, the request ends
  // with that error, so a failed hydration is not reported as an unknown client.
  auto hydrating = sdk::service_of<sdk::McpState>(**engine).mcp_hydrate();
  if (auto hydrated = co_await std::move(hydrating); !hydrated) co_return error_answer(std::move(hydrated.error()));
  // A revoked client still counts as known.
  if (!sdk::service_of<sdk::McpState>(**engine).mcp_pairing().client(client_id)) {
    co_return error_answer(core::ZevrinDbError::not_found("MCP client '" + client_id + "'"));
  }
  // Passed without a move, because the same override is written into the answer below.
  auto storing = sdk::service_of<sdk::McpState>(**engine).mcp_set_client_override(client_id, *override_);
  if (auto stored = co_await std::move(storing); !stored) co_return error_answer(std::move(stored.error()));

  // The answer repeats what was stored under two members: for client "a" it is
  // {"client_id":"a","override":{...}}. It is built once the store has succeeded, and from the
  // request's values, without reading the settings again.
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  w.key("client_id");
  w.string(client_id);
  w.key("override");
  core::write_json(w, *override_);
  w.end_object();
  co_return data_answer(out);
}

asio::awaitable<Response> delete_client_override(const AppState& state, Request&, RouteInput& input) {
  const std::string client_id = input.captures.at(0);
  auto engine = front_end_engine(state, kOverridePath);
  if (!engine) co_return error_answer(std::move(engine.error()));
  // The settings are read first to learn whether there is an override to remove; a failed read is
  // answered as an error and not taken for a missing override.
  auto reading = sdk::service_of<sdk::McpState>(**engine).mcp_settings();
  auto settings = co_await std::move(reading);
  if (!settings) co_return error_answer(std::move(settings.error()));
  // Nothing to remove: nothing is written, known client or not.
  if (settings->client_overrides.contains(client_id)) {
    auto removing = sdk::service_of<sdk::McpState>(**engine).mcp_remove_client_override(client_id);
    if (auto removed = co_await std::move(removing); !removed) co_return error_answer(std::move(removed.error()));
  }
  // Both cases end here, so deleting the same override twice gives the same answer both times, and
  // the second call skips the removal.
  co_return data_answer(R"({"ok":true})");
}

}  // namespace zevrindb::server::routes::mcp

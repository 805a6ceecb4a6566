#include "routes/heartbeat.hpp"

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "middleware/auth_tokens.hpp"
#include "routes/answers.hpp"
#include "zevrindb/sdk/connection_groups.hpp"
#include "zevrindb/sdk/teardown.hpp"

namespace zevrindb::server::routes::heartbeat {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kBodyLimit = 4096;

// The `connections` list; any other shape, or a body that is not JSON,
// gives the empty list, which keeps the whole group alive.
std::vector<std::string> named_connections(std::string_view body) {
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (!parsed.is_object()) return {};
  auto listed = parsed.find("connections");
  if (listed == parsed.end() || !listed->is_array()) return {};
  std::vector<std::string> ids;
  for (const auto& id : *listed) {
    if (!id.is_string()) return {};
    ids.push_back(id.get<std::string>());
  }
  return ids;
}

}  // namespace

asio::awaitable<Response> heartbeat(const AppState& state, Request& request, RouteInput&) {
  auto token = extract_bearer_token(request);
  if (!token) co_return error_answer(std::move(token.error()));
  auto engine = engine_of(state);
  if (!engine) co_return error_answer(std::move(engine.error()));
  // The lookup restarts the caller's own idle time.
  auto session = co_await sdk::service_of<sdk::Teardown>(**engine).get_session(*token);
  if (!session) co_return error_answer(std::move(session.error()));

  if (state.standalone) {
    std::vector<std::string> ids;
    if (auto body = co_await read_whole_body(request, kBodyLimit)) ids = named_connections(*body);
    co_await sdk::service_of<sdk::ConnectionGroups>(**engine).touch_group(std::move(*token), std::move(ids));
  }

  std::string out;
  core::json::TextWriter w(out);
  w.begin_object();
  w.key("ok");
  w.boolean(true);
  w.key("idle_ttl_secs");
  w.unsigned_integer(state.session_idle_secs);
  w.end_object();
  co_return data_answer(out);
}

}  // namespace zevrindb::server::routes::heartbeat

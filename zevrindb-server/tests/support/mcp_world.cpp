/*
 * Runs a settings world with the MCP bridge and takes a sidecar through pairing over HTTP. The
 * order is pair, respond, then poll with a signed proof; paired_token performs all three and
 * returns the token, which call sends as a bearer header. One manual clock drives the MCP side.
 * activity reads back the log file that the engine writes, and count builds on it.
 */
#include "support/mcp_world.hpp"

#include <fstream>
#include <stdexcept>

#include "middleware/rate_limit.hpp"
#include "routes/answers.hpp"
#include "routes/mcp/guard.hpp"
#include "routes/mcp/tool_activity.hpp"
#include "zevrindb/auth/mcp_activity.hpp"
#include "zevrindb/core/base64.hpp"
#include "zevrindb/core/mcp_pairing_proof.hpp"
#include "zevrindb/sdk/mcp_state.hpp"
#include "zevrindb/sdk/zevrindb.hpp"
#include "zevrindb/testing/manual_clock.hpp"
#include "zevrindb/testing/run_sync.hpp"

namespace zevrindb::server::testing {

namespace {

using namespace std::chrono_literals;
// The guard is given this path, and the constructor registers the probe under the same text, so
// the two must be changed together.
constexpr std::string_view kProbePath = "/api/mcp/perf/top-queries";

// Once the guard lets the request in, the query picks the outcome: "answer=error" gives a
// not-found error, "answer=marked" a normal answer tagged ToolPermissionDenied, and anything else
// the plain data. A refusal by the guard is returned as its own error.
boost::asio::awaitable<Response> probe(const AppState& state, Request& request, RouteInput&) {
  auto context = co_await routes::mcp::authorize_mcp_tool_request(state, request.headers, kProbePath);
  if (!context) co_return routes::error_answer(std::move(context.error()));
  const auto query = request.query().value_or("");
  if (query == "answer=error") co_return routes::error_answer(core::ZevrinDbError::not_found("probe"));
  Response response = routes::data_answer(R"({"client_id":")" + context->client_id + "\"}");
  if (query == "answer=marked") response.extensions.insert(routes::mcp::ToolPermissionDenied{});
  co_return response;
}

}  // namespace

// The clock starts at 10,000 s and is shared by the engine's MCP part, the MCP limiter and, if
// asked for, the browser sessions, so a single advance moves them together.
McpWorld::McpWorld(McpWorldOptions options) : clock_(std::make_shared<zevrindb::testing::ManualClock>(10'000s)) {
  WorldOptions world;
  world.mcp_available = options.bridge_available;
  world.mcp_clock = clock_;
  if (options.sessions_on_clock) world.session_clock = clock_;
  world.mcp_activity_file = true;
  if (options.probe) world.router.replace(Method::Get, "/api/mcp/perf/top-queries", probe);
  // Captures copies of the options and the clock pointer, because the function is moved into the
  // world's options and must not refer to this constructor's locals.
  world.state = [options, clock = clock_](AppState& state) {
    state.mcp_available = options.bridge_available;
    state.mcp_sidecar_path = options.sidecar;
    // Counts against a 60 s window on the manual clock, so a used-up allowance does not come back
    // until the test advances the time.
    state.mcp_limiter = std::make_shared<RateLimiter>(options.mcp_rate_max, 60, clock);
    // No clock is passed here, so advancing clock_ does not move this limiter. Without the option,
    // the limiter already in the state is kept.
    if (options.pairing_rate_max) state.pairing_limiter = std::make_shared<RateLimiter>(*options.pairing_rate_max, 60);
  };
  world_ = std::make_unique<SettingsWorld>(std::move(world));
}

void McpWorld::settings(core::McpSettings settings) {
  auto stored = world_->run(engine().mcp().mcp_set_settings(std::move(settings)));
  if (!stored) throw std::runtime_error("MCP settings: " + stored.error().message());
}

void McpWorld::enable_mcp() {
  // Starts from default settings, so values stored earlier are replaced rather than kept.
  core::McpSettings on;
  on.enabled = true;
  settings(on);
}

zevrindb::testing::McpSigner McpWorld::signer(const std::string& name) {
  return zevrindb::testing::McpSigner(keys_.path(), name);
}

ClientResponse McpWorld::pair(const zevrindb::testing::McpSigner& sidecar, const std::string& name,
                              std::vector<Header> headers) {
  const nlohmann::json body = {{"client_name", name}, {"client_version", "1.0"}, {"pubkey", sidecar.pubkey()}};
  return world_->send("POST", "/api/mcp/pair", std::move(headers), body.dump());
}

// The signature is sent as given, which lets a test submit a wrong one.
ClientResponse McpWorld::verify(const zevrindb::testing::McpSigner& sidecar, const std::string& signature) {
  const nlohmann::json body = {{"pubkey", sidecar.pubkey()}, {"signature", signature}};
  return world_->send("POST", "/api/mcp/pair/verify", {}, body.dump());
}

std::string McpWorld::poll_proof(const zevrindb::testing::McpSigner& sidecar, const std::string& pairing_id) {
  // The signer is handed base64 text, so the poll message is encoded first. The message is built
  // from the pairing id and has to be signed anew for each pairing.
  return sidecar.sign(core::base64::encode(core::pairing_poll_message(pairing_id)));
}

// A null sidecar polls without the proof header, so a test can see how the server answers when it
// is absent.
ClientResponse McpWorld::poll(const std::string& pairing_id, const zevrindb::testing::McpSigner* sidecar) {
  std::vector<Header> headers;
  if (sidecar) headers.push_back({std::string(core::kPairingProofHeader), poll_proof(*sidecar, pairing_id)});
  return world_->send("GET", "/api/mcp/pair/" + pairing_id, std::move(headers));
}

ClientResponse McpWorld::respond(const std::string& pairing_id, bool approve) {
  // Carries the world's approved() headers, unlike pair and poll, because this is the user's side
  // of the exchange and not the sidecar's.
  return world_->send("POST", "/api/mcp/pair/" + pairing_id + "/respond", world_->approved(),
                      approve ? R"({"approve":true})" : R"({"approve":false})");
}

std::string McpWorld::paired_token(const zevrindb::testing::McpSigner& sidecar, const std::string& name) {
  const auto paired = pair(sidecar, name);
  // Pairing is answered with 202 while the decision is open; respond and poll must then give 200.
  // Checking each status reports the server's own message instead of a missing JSON field further
  // on.
  if (paired.status != 202) throw std::runtime_error("pair: " + paired.body);
  const std::string id = body_of(paired).at("pairing_id");
  if (const auto answered = respond(id, true); answered.status != 200) {
    throw std::runtime_error("respond: " + answered.body);
  }
  // Polling comes after the approval, as the token is read from this answer.
  const auto polled = poll(id, &sidecar);
  if (polled.status != 200) throw std::runtime_error("poll: " + polled.body);
  return body_of(polled).at("token");
}

ClientResponse McpWorld::call(std::string_view path, const std::string& token) {
  return world_->send("GET", path, {{"authorization", "Bearer " + token}});
}

std::vector<nlohmann::json> McpWorld::activity() const {
  // Appends reach the file through the store's writer: what came before is written first.
  if (const auto& store = world_->engine().mcp().mcp_activity_store()) zevrindb::testing::run_sync(store->flush());
  std::vector<nlohmann::json> entries;
  // If the file does not exist, the loop ends at once and the result is empty, the same as for no
  // activity.
  std::ifstream file(world_->mcp_activity_path());
  for (std::string line; std::getline(file, line);) {
    if (!line.empty()) entries.push_back(nlohmann::json::parse(line));
  }
  return entries;
}

// Reads the whole file again on each call, so the number includes entries added since the last
// one. An entry without "action" throws.
std::size_t McpWorld::count(std::string_view action) const {
  std::size_t n = 0;
  for (const auto& entry : activity()) n += entry.at("action") == action ? 1 : 0;
  return n;
}

// Being inline, the namespace lets callers use these helpers as members of testing, or name
// mcp_answers to tell them from others called the same.
inline namespace mcp_answers {

// Throws when the body is not JSON, so an empty or plain text answer fails here.
nlohmann::json body_of(const ClientResponse& response) { return nlohmann::json::parse(response.body); }

// Throws when the answer has no "error" member, so a success mistaken for a failure does not pass
// unnoticed.
nlohmann::json error_of(const ClientResponse& response) { return body_of(response).at("error"); }

}  // namespace mcp_answers

}  // namespace zevrindb::server::testing

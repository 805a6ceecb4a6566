/*
 * Carries a sidecar from its first request to a bearer token by one of two paths. pair starts
 * both: a challenge is answered through verify, which trades a signature for a token, while a
 * pending pairing waits for respond to record the decision and for poll to pick it up;
 * pending_requests lists what waits. Each handler starts with pairing_engine, and the two that
 * take a public key are charged by budget_refusal before they act on it. The handlers share state
 * only through the engine and the limiters in AppState.
 */
#include "routes/mcp/pairing.hpp"

#include <string>
#include <utility>
#include <variant>

#include "middleware/rate_limit.hpp"
#include "routes/answers.hpp"
#include "routes/mcp/front_end.hpp"
#include "routes/mcp/guard.hpp"
#include "routes/mcp_records.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/core/mcp_pairing_proof.hpp"
#include "zevrindb/sdk/mcp_sessions.hpp"
#include "zevrindb/sdk/mcp_state.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::server::routes::mcp {

namespace asio = boost::asio;
using core::ZevrinDbError;

namespace {

// Availability, MCP state and the master switch, in that order; the engine
// when all three hold.
asio::awaitable<Expected<sdk::ZevrinDb*>> pairing_engine(const AppState& state, std::string_view path) {
  if (!mcp_bridge_available(state)) co_return std::unexpected(ZevrinDbError::not_found(std::string(path)));
  auto engine = engine_of(state);
  if (!engine) co_return engine;
  auto hydrating = (*engine)->mcp().mcp_hydrate();
  if (auto hydrated = co_await std::move(hydrating); !hydrated) co_return std::unexpected(std::move(hydrated.error()));
  // Read after the hydrate, as the switch belongs to the pairing state. When it is off the answer
  // is NotFound, as for an unavailable bridge, with a text in place of the route path.
  if (!(*engine)->mcp().mcp_pairing().settings().authorize(core::McpAccess::Service{})) {
    co_return std::unexpected(ZevrinDbError::not_found("MCP access is not available"));
  }
  co_return engine;
}

Response token_answer(std::string_view status, const std::string& token, std::uint64_t idle_ttl_secs) {
  std::string out;
  core::json::TextWriter w(out);
  w.begin_object();
  // verify passes no status and gets token and idle_ttl_secs alone; poll passes "approved", which
  // then comes first.
  if (!status.empty()) {
    w.key("status");
    w.string(status);
  }
  w.key("token");
  w.string(token);
  w.key("idle_ttl_secs");
  w.unsigned_integer(idle_ttl_secs);
  w.end_object();
  return Response::json(200, std::move(out));
}

Response status_answer(unsigned code, std::string_view status) {
  std::string out;
  core::json::TextWriter w(out);
  w.begin_object();
  w.key("status");
  w.string(status);
  w.end_object();
  return Response::json(code, std::move(out));
}

// The budgets a pairing request is charged to. Every request counts against
// its key's own budget. A key the user has paired is an identity of its own:
// its requests count against that key alone, so that strangers spending the
// address's budget (every local process shares 127.0.0.1) cannot keep a
// paired client from pairing again. Any other key counts against the address
// as well, which holds off a flood of made-up keys.
std::optional<Response> budget_refusal(const AppState& state, const Request& request,
                                       const auth::McpPairingManager& pairing, std::string_view pubkey) {
  const auto known = pairing.client_by_pubkey(pubkey);
  // A revoked client is treated like an unknown key. An address refusal returns before the key's
  // budget is touched, and a limiter that is not set has its step skipped.
  if ((!known || known->revoked) && state.pairing_limiter) {
    // Pairing runs in the desktop program only, where no forwarded address counts.
    const auto admission = state.pairing_limiter->admit(client_key(request, state.standalone, {}));
    if (!admission.admitted) {
      return rate_limited_response("pairing requests from this address", *state.pairing_limiter,
                                   admission.retry_after_secs);
    }
  }
  if (!state.pairing_key_limiter) return std::nullopt;
  const auto admission = state.pairing_key_limiter->admit(pubkey);
  if (admission.admitted) return std::nullopt;
  return rate_limited_response("pairing requests from this MCP client's key", *state.pairing_key_limiter,
                               admission.retry_after_secs);
}

// A refused proof: the reason alone, under its own code.
Response verify_failed(std::string_view reason) { return coded_error_answer(403, "VERIFY_FAILED", reason); }

}  // namespace

asio::awaitable<Response> pair(const AppState& state, Request& request, RouteInput&,
                               const JsonBody<PairRequest>& json_body) {
  auto engine = co_await pairing_engine(state, "/api/mcp/pair");
  if (!engine) co_return error_answer(std::move(engine.error()));
  const auto& body = *json_body;
  // Comes before begin_pair, so a refused request starts no pairing and writes no audit entry.
  if (auto refused = budget_refusal(state, request, (*engine)->mcp().mcp_pairing(), body.pubkey)) {
    co_return std::move(*refused);
  }
  auto started = (*engine)->mcp().mcp_pairing().begin_pair(body.client_name, body.client_version, body.pubkey);
  // An attempt with a revoked key is audited, yet still ends in the error answer below; started
  // keeps the outcome until then.
  if (!started && started.error().is<core::errors::McpClientRevoked>()) {
    co_await (*engine)->mcp().mcp_audit_revoked_pair(body.pubkey);
  }
  // Flushed before the outcome is answered, so that expired pairings are handled on failed
  // requests as well.
  co_await (*engine)->mcp().mcp_flush_expired_pairings();
  if (!started) co_return error_answer(std::move(started.error()));

  if (const auto* challenge = std::get_if<auth::PairStart::Challenge>(&started->value)) {
    std::string out;
    core::json::TextWriter w(out);
    w.begin_object();
    w.key("status");
    w.string("challenge");
    w.key("challenge");
    w.string(challenge->challenge);
    w.end_object();
    co_return Response::json(200, std::move(out));
  }
  std::string out;
  core::json::TextWriter w(out);
  w.begin_object();
  w.key("pairing_id");
  // std::get throws for anything but Pending, so another alternative of PairStart needs its own
  // branch above.
  w.string(std::get<auth::PairStart::Pending>(started->value).pairing_id);
  w.key("status");
  w.string("pending");
  w.end_object();
  co_return Response::json(202, std::move(out));
}

asio::awaitable<Response> verify(const AppState& state, Request& request, RouteInput&,
                                 const JsonBody<VerifyRequest>& json_body) {
  auto engine = co_await pairing_engine(state, "/api/mcp/pair/verify");
  if (!engine) co_return error_answer(std::move(engine.error()));
  const auto& body = *json_body;
  // Charged again: a pairing that goes through a challenge spends two admissions of its key's
  // budget, one in pair and one here.
  if (auto refused = budget_refusal(state, request, (*engine)->mcp().mcp_pairing(), body.pubkey)) {
    co_return std::move(*refused);
  }
  auto verified = co_await (*engine)->mcp().mcp_verify_challenge(body.pubkey, body.signature);
  if (!verified) {
    // Just an Auth error means a refused proof, answered as 403 VERIFY_FAILED with its message;
    // the rest keep the answer error_answer gives them.
    if (const auto* refused = verified.error().get_if<core::errors::Auth>()) co_return verify_failed(refused->message);
    co_return error_answer(std::move(verified.error()));
  }
  co_return token_answer({}, verified->token, verified->idle_ttl_secs);
}

asio::awaitable<Response> poll(const AppState& state, Request& request, RouteInput& input) {
  auto engine = co_await pairing_engine(state, "/api/mcp/pair/{pairing_id}");
  if (!engine) co_return error_answer(std::move(engine.error()));
  const auto proof = request.headers.get(core::kPairingProofHeader);
  // A missing proof header is passed on as an empty text, leaving it to the pairing manager to
  // decide what the poll may learn.
  auto polled = (*engine)->mcp().mcp_pairing().poll(input.captures.at(0), proof.value_or(std::string_view()));
  co_await (*engine)->mcp().mcp_flush_expired_pairings();
  if (!polled) co_return error_answer(std::move(polled.error()));
  if (const auto* approved = std::get_if<auth::PairPoll::Approved>(&polled->value)) {
    co_return token_answer("approved", approved->token, approved->idle_ttl_secs);
  }
  // Approved but without a proof: the caller learns the status and gets no token.
  if (std::holds_alternative<auth::PairPoll::ApprovedUnproven>(polled->value)) {
    co_return status_answer(200, "approved");
  }
  // What is neither approved nor pending is reported as denied, so an alternative added to
  // PairPoll needs its own branch above.
  const bool pending = std::holds_alternative<auth::PairPoll::Pending>(polled->value);
  co_return status_answer(200, pending ? "pending" : "denied");
}

asio::awaitable<Response> respond(const AppState& state, Request&, RouteInput& input,
                                  const JsonBody<RespondRequest>& json_body) {
  auto engine = co_await pairing_engine(state, "/api/mcp/pair/{pairing_id}/respond");
  if (!engine) co_return error_answer(std::move(engine.error()));
  const bool approve = json_body->approve;
  auto answered = co_await (*engine)->mcp().mcp_respond_pairing(input.captures.at(0), approve);
  // The result is held while expired pairings are flushed, so this happens for a failed answer
  // too.
  co_await (*engine)->mcp().mcp_flush_expired_pairings();
  if (!answered) co_return error_answer(std::move(answered.error()));
  co_return data_answer(R"({"ok":true})");
}

asio::awaitable<Response> pending_requests(const AppState& state, Request&, RouteInput&) {
  auto engine = co_await pairing_engine(state, "/api/mcp/pair-requests");
  if (!engine) co_return error_answer(std::move(engine.error()));
  const auto requests = (*engine)->mcp().mcp_pairing().pending_requests();
  co_await (*engine)->mcp().mcp_flush_expired_pairings();
  // Asked for once per call; without a preview the items are written as they are, with no
  // grant_preview key.
  const auto preview = co_await (*engine)->mcp_sessions().mcp_pairing_grant_preview();

  // Each request as its own record writes it, the same preview added to each.
  const std::string preview_json = preview ? core::json::to_compact(*preview) : std::string();
  std::string out = "[";
  for (const auto& request : requests) {
    // Longer than the opening bracket alone means an item came before; with no requests the result
    // is [].
    if (out.size() > 1) out += ',';
    std::string item = core::json::to_compact(request);
    if (preview) {
      // Drops the closing brace to append a member: {"a":1} becomes {"a":1,"grant_preview":...}.
      // The item must be an object with at least one member, as the comma is added regardless.
      item.pop_back();
      item += R"(,"grant_preview":)";
      item += preview_json;
      item += '}';
    }
    out += item;
  }
  out += ']';
  co_return data_answer(out);
}

}  // namespace zevrindb::server::routes::mcp

/*
 * Answers the settings screen's client routes: listing paired clients, revoking one and revoking
 * all. Each handler first gets the engine through front_end_engine, so a server without the bridge
 * is refused before client state is touched. The revoking handlers change the state first and
 * write audit entries second, building each entry from the client records that the revocation
 * returned. Nothing is kept here between requests.
 */
#include "routes/mcp/clients.hpp"

#include <string>
#include <utility>

#include "routes/answers.hpp"
#include "routes/mcp/front_end.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/core/mcp_fingerprint.hpp"
#include "zevrindb/sdk/master_key.hpp"
#include "zevrindb/sdk/mcp_state.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::server::routes::mcp {

namespace asio = boost::asio;

namespace {

// The revoked client as its audit entry names it: no policy mode, no grant.
core::McpAuditInfo revoked_info(const sdk::ZevrinDb& engine, const core::PairedMcpClient& client) {
  core::McpAuditInfo info;
  info.client_id = client.client_id;
  info.client_name = client.name;
  info.pubkey_fingerprint = core::spki_fingerprint(client.pubkey);
  // Read while the entry is built, which is after the revocation, so it tells whether the master
  // key was locked at that later moment.
  info.while_locked = engine.master_key().is_locked();
  return info;
}

}  // namespace

asio::awaitable<Response> list_clients(const AppState& state, Request&, RouteInput&) {
  auto engine = front_end_engine(state, "/api/mcp/clients");
  if (!engine) co_return error_answer(std::move(engine.error()));
  // Hydrating comes first because paired_clients() below reads the pairing state; a failed hydrate
  // is answered as an error and not as an empty list.
  auto hydrating = (*engine)->mcp().mcp_hydrate();
  if (auto hydrated = co_await std::move(hydrating); !hydrated) co_return error_answer(std::move(hydrated.error()));

  std::string out;
  core::json::TextWriter w(out);
  w.begin_object();
  w.key("clients");
  w.begin_array();
  for (auto& client : (*engine)->mcp().mcp_pairing().paired_clients()) {
    core::write_json(w, core::PairedMcpClientInfo::from(std::move(client)));
  }
  w.end_array();
  w.end_object();
  co_return data_answer(out);
}

asio::awaitable<Response> revoke_client(const AppState& state, Request&, RouteInput& input) {
  std::string client_id = input.captures.at(0);
  auto engine = front_end_engine(state, "/api/mcp/clients/{client_id}/revoke");
  if (!engine) co_return error_answer(std::move(engine.error()));
  // Revokes (again, for a revoked client), closes its session and persists.
  auto revoking = (*engine)->mcp().mcp_revoke_client(std::move(client_id));
  auto revoked = co_await std::move(revoking);
  if (!revoked) co_return error_answer(std::move(revoked.error()));
  // Reached only when the revoke succeeded, so a failed one leaves no McpRevoke entry from here.
  // The name comes from the returned record, as the request carries just an id.
  auto auditing = (*engine)->mcp().mcp_audit_event("system", core::AuditAction::McpRevoke,
                                                   "MCP client '" + revoked->name + "' revoked", true,
                                                   revoked_info(**engine, *revoked));
  co_await std::move(auditing);
  co_return data_answer(R"({"ok":true})");
}

asio::awaitable<Response> revoke_all_clients(const AppState& state, Request&, RouteInput&) {
  auto engine = front_end_engine(state, "/api/mcp/clients/revoke-all");
  if (!engine) co_return error_answer(std::move(engine.error()));
  // Only the clients this call revoked come back; pending pairings stay.
  auto revoking = (*engine)->mcp().mcp_revoke_all();
  auto revoked = co_await std::move(revoking);
  if (!revoked) co_return error_answer(std::move(revoked.error()));
  // One entry for each returned client, each awaited before the next begins: three clients give
  // three McpRevokeAll entries, and an empty list gives none and still answers ok.
  for (const auto& client : *revoked) {
    auto auditing = (*engine)->mcp().mcp_audit_event("system", core::AuditAction::McpRevokeAll,
                                                     "MCP client '" + client.name + "' revoked (revoke-all)", true,
                                                     revoked_info(**engine, client));
    co_await std::move(auditing);
  }
  co_return data_answer(R"({"ok":true})");
}

}  // namespace zevrindb::server::routes::mcp

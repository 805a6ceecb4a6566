/*
 * Prepares what an MCP client needs and then sends requests as that client. save and allow write
 * connections, passwords and settings through the engine, pair runs the pairing and returns a
 * token with its client identifier, and get, post and del send that token as a bearer header.
 * Everything goes through the one McpWorld member. save and connect throw when a step is refused,
 * so a test stops where its setup broke.
 */
#include "support/mcp_tool_env.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "zevrindb/core/entities/storage_models/profile.hpp"
#include "zevrindb/sdk/mcp_sessions.hpp"
#include "zevrindb/sdk/mcp_state.hpp"
#include "zevrindb/sdk/secret_keys.hpp"
#include "zevrindb/sdk/storage_repo.hpp"
#include "zevrindb/sdk/teardown.hpp"
#include "zevrindb/sdk/zevrindb.hpp"
#include "zevrindb/testing/wait_until.hpp"

namespace zevrindb::server::testing {

// Both constructors put the sessions on the manual clock, which reap relies on to make them idle
// without waiting.
McpToolEnv::McpToolEnv() : mcp_({.sessions_on_clock = true}) {}
McpToolEnv::McpToolEnv(std::uint64_t mcp_rate_max) : mcp_({.mcp_rate_max = mcp_rate_max, .sessions_on_clock = true}) {}

core::SavedConnection saved_record(std::string id, const core::ConnectionInfo& info) {
  core::SavedConnection record;
  // The name has to be built before the next line moves `id` away.
  record.name = "conn " + id;
  record.id = std::move(id);
  record.database_type = std::string(core::json_form(info.database_type));
  record.host = info.host;
  record.port = info.port;
  record.database = info.database;
  record.username = info.username;
  record.created_at = "2025-01-02T03:04:05+00:00";
  record.updated_at = record.created_at;
  return record;
}

void McpToolEnv::save(const std::string& id, const core::ConnectionInfo& info) {
  std::optional<std::string> password;
  // An empty password is treated as none: no secret is written and has_password ends up false.
  if (!info.password.expose_secret().empty()) password = std::string(info.password.expose_secret());
  save(saved_record(id, info), std::move(password));
}

void McpToolEnv::save(core::SavedConnection record, std::optional<std::string> password) {
  // Set from the argument, so whatever the caller left in the record is overridden.
  record.has_password = password.has_value();
  if (password) {
    // The secret goes in before the record, under the record's own id, so a failure here leaves no
    // saved connection that claims a password it lacks.
    auto stored = mcp_.world().secrets().set_secret(sdk::saved_connection_secret_key("shared", record.id),
                                                    core::SecretString(*password));
    if (!stored) throw std::runtime_error("password: " + stored.error().message());
  }
  // The lambda carries its own copy of the record, since it is handed over to the update. It
  // appends without looking for an entry with the same id, so give each connection its own.
  auto add = [record](core::Profile& profile) -> std::expected<void, core::ZevrinDbError> {
    profile.saved_connections.push_back(record);
    return {};
  };
  auto added = mcp_.world().run(engine().storage_repo()->update_profile("shared", std::move(add)));
  if (!added) throw std::runtime_error("saved connection: " + added.error().message());
}

void McpToolEnv::allow(std::vector<std::string> allowlist, std::function<void(core::McpSettings&)> more) {
  // Starting from the current settings keeps the fields not set here. `more` runs last and can
  // therefore override the allowlist and even `enabled`.
  core::McpSettings settings = engine().mcp().mcp_pairing().settings();
  settings.enabled = true;
  settings.connection_allowlist = std::move(allowlist);
  if (more) more(settings);
  mcp_.settings(std::move(settings));
}

McpClient McpToolEnv::pair(const std::string& name) {
  McpClient client;
  client.token = mcp_.paired_token(mcp_.signer(name), name);
  // The identifier is looked up from the token in the engine's pairing state, as paired_token
  // returns the token alone.
  client.id = engine().mcp().mcp_pairing().validate_token(client.token)->client_id;
  return client;
}

ClientResponse McpToolEnv::get(std::string_view target, const McpClient& client) {
  return mcp_.world().send("GET", target, {{"authorization", "Bearer " + client.token}});
}

ClientResponse McpToolEnv::post(std::string_view target, std::string_view body, const McpClient& client) {
  return mcp_.world().send("POST", target,
                           {{"authorization", "Bearer " + client.token}, {"content-type", "application/json"}}, body);
}

ClientResponse McpToolEnv::del(std::string_view target, const McpClient& client) {
  return mcp_.world().send("DELETE", target, {{"authorization", "Bearer " + client.token}});
}

void McpToolEnv::connect(const McpClient& client, const std::string& connection_id) {
  const nlohmann::json body = {{"connection_id", connection_id}};
  const ClientResponse answer = post("/api/mcp/connect", body.dump(), client);
  if (answer.status != 200) {
    // Puts the status and body into the test report. The exception that follows only stops the
    // caller and does not carry them.
    ADD_FAILURE() << "connect " << connection_id << ": " << answer.status << " " << answer.body;
    throw std::runtime_error("connect failed");
  }
}

std::string McpToolEnv::engine_token(const McpClient& client) {
  // Asks the engine directly instead of sending a request, so the lookup itself does not pass
  // through the server's routes.
  const auto entry = engine().mcp_sessions().mcp_session_entry(client.id);
  return entry ? entry->session_token : std::string();
}

std::uint64_t McpToolEnv::reap() {
  // The clock must move before the sweep, which is what ends the sessions that have become idle by
  // then.
  mcp_.advance(std::chrono::seconds(240));
  return mcp_.world().run(engine().teardown().cleanup_expired_drivers());
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  return zevrindb::testing::wait_until(condition, limit);
}

}  // namespace zevrindb::server::testing

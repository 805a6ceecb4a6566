// The engine's connection-group operations: opening a group, adding a member
// (with its workspace key), listing and resolving members.

#include <fmt/format.h>

#include "lib/connection_groups/identifiers.hpp"
#include "lib/engine_state.hpp"
#include "zevrindb/sdk/connection_groups.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

namespace {

// The info's text under `key`, or none.
std::optional<std::string> info_text(const ActiveSession* session, std::string_view key) {
  if (session == nullptr || !session->info.is_object()) return std::nullopt;
  const core::json::JsonValue* value = session->info.as_object().find(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->as_string();
}

}  // namespace

std::string ConnectionGroups::register_connection_group(std::string_view token) {
  std::string connection_id = connection_groups::new_connection_id();
  s_.connections.insert(connection_groups::new_group_id(), connection_id, std::string(token));
  return connection_id;
}

bool ConnectionGroups::anchor_has_group(std::string_view token) const {
  return s_.connections.group_of(token).has_value();
}

std::unordered_set<std::string> ConnectionGroups::group_conn_hashes(std::string_view anchor_token) const {
  std::unordered_set<std::string> hashes;
  for (const auto& [connection_id, token] : s_.connections.group_pairs(anchor_token)) {
    auto hash = s_.sessions.shared(token, [](const ActiveSession* session) { return info_text(session, "conn_hash"); });
    if (hash) hashes.insert(std::move(*hash));
  }
  return hashes;
}

std::expected<std::string, core::ZevrinDbError> ConnectionGroups::add_connection_to_group(std::string_view anchor_token,
                                                                                          std::string_view new_token) {
  std::string connection_id;
  std::unordered_set<std::string> hashes;
  {
    // The count, the check and the insertion are one step for this group: no
    // other addition to it runs in between, so it never passes the limit.
    const std::optional<std::string> anchored = s_.connections.group_of(anchor_token);
    std::unique_lock<std::mutex> additions;
    if (anchored) additions = s_.connections.lock_additions(*anchored);

    if (s_.connections.group_pairs(anchor_token).size() >= ConnectionGroups::kConnectionGroupLimit) {
      return std::unexpected(core::errors::ConnectionLimitReached{
          fmt::format("Connection group limit reached ({} open). Close a connection before opening another.",
                      ConnectionGroups::kConnectionGroupLimit)});
    }
    hashes = group_conn_hashes(anchor_token);
    const std::optional<std::string> group_id = s_.connections.group_of(anchor_token);
    // A group other than the locked one cannot appear: a token never moves.
    if (!group_id || group_id != anchored) {
      return std::unexpected(core::ZevrinDbError::internal("additive connect: anchor session has no connection group"));
    }
    connection_id = connection_groups::new_connection_id();
    s_.connections.insert(*group_id, connection_id, std::string(new_token));
  }

  // A second connection to a target already in the group gets a workspace of
  // its own, wiped when it disconnects.
  const std::optional<std::string> hash =
      s_.sessions.shared(new_token, [](const ActiveSession* session) { return info_text(session, "conn_hash"); });
  if (hash) {
    std::string key = hashes.contains(*hash) ? connection_groups::new_instance_key() : *hash;
    db_.session_services().set_session_info_key(new_token, "workspace_key", std::move(key));
  }
  return connection_id;
}

std::vector<ConnectionSummary> ConnectionGroups::list_group_connections(std::string_view token) const {
  std::vector<ConnectionSummary> summaries;
  for (auto& [connection_id, member_token] : s_.connections.group_pairs(token)) {
    s_.sessions.shared(member_token, [&](const ActiveSession* session) {
      if (session == nullptr) return;
      summaries.push_back(ConnectionSummary{
          connection_id,
          info_text(session, "database_type").value_or(""),
          info_text(session, "host").value_or(""),
          info_text(session, "database").value_or(""),
      });
    });
  }
  return summaries;
}

std::expected<std::string, core::ZevrinDbError> ConnectionGroups::resolve_connection(
    std::string_view caller_token, std::string_view connection_id) const {
  const std::optional<std::string> group_id = s_.connections.group_of(caller_token);
  if (!group_id) return std::unexpected(core::errors::SessionNotFound{});
  std::optional<ConnRecord> record = s_.connections.record(connection_id);
  if (!record || record->group_id != *group_id) return std::unexpected(core::errors::SessionNotFound{});
  return std::move(record->token);
}

}  // namespace zevrindb::sdk
